// The container harness itself: what the system tests rely on it for, and that the host is
// left as it was.

#include "Logind.h"
#include "SystemContainer.h"
#include "tests/support/Eventually.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <sched.h>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <thread>

namespace orvanta::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Both id and stat must show this number in the tests below, where her only group is expected to
// carry it too.
constexpr uid_t alice = 4242;

class HarnessTest : public SystemContainerTest {};

TEST_F(HarnessTest, RunsCommandsInsideABootedSystemdWithTheirExactOutput) {
    // The two streams and the status all differ, so output that landed in the wrong place would
    // show.
    auto result = container->run({"sh", "-c", "echo out; echo err >&2; exit 3"});
    EXPECT_EQ(result.out, "out\n");
    EXPECT_EQ(result.err, "err\n");
    EXPECT_EQ(result.status, 3);

    EXPECT_EQ(container->readFile("/proc/1/comm"), "systemd\n");
    // The exit status is left unjudged because systemctl also reports failure for "degraded", a
    // finished boot in which some unit failed, and that is accepted here.
    std::string state = container->run({"systemctl", "is-system-running"}).out;
    EXPECT_TRUE(state == "running\n" || state == "degraded\n") << state;
    EXPECT_EQ(container->check({"systemctl", "is-active", "systemd-logind.service"}), "active\n");
    // Nothing of the test's own environment leaks in.
    EXPECT_EQ(container->run({"sh", "-c", "echo \"${HOME-unset}\""}).out, "unset\n");

    auto input = SystemContainer::RunOptions{};
    // cat ends only at the end of its input, so this also shows that the input is closed once it
    // has been fed in.
    input.input = "fed in";
    EXPECT_EQ(container->run({"cat"}, input).out, "fed in");
}

TEST_F(HarnessTest, TheBuildTreeIsThereReadOnly) {
    std::string inside = SystemContainer::insideBuild(binPath("orvantactl"));
    EXPECT_EQ(inside, "/mnt/build/bin/orvantactl");
    EXPECT_EQ(container->run({"test", "-x", inside}).status, 0);
    // The error text is checked as well as the status, since touch would also fail for other
    // reasons, such as a missing folder.
    auto write = container->run({"touch", "/mnt/build/written-by-a-container"});
    EXPECT_NE(write.status, 0);
    EXPECT_NE(write.err.find("Read-only file system"), std::string::npos) << write.err;
    EXPECT_THROW(SystemContainer::insideBuild("/usr/bin/true"), std::invalid_argument);
}

TEST_F(HarnessTest, RunsProgramsAsAnotherUserAndWritesFilesWithOwnerAndMode) {
    container->addUser("alice", alice);
    SystemContainer::RunOptions asAlice;
    asAlice.uid = alice;
    EXPECT_EQ(container->check({"id", "-u"}, asAlice), "4242\n");
    // -G lists every group of the process, so a single number shows that no supplementary group of
    // root came along.
    EXPECT_EQ(container->check({"id", "-G"}, asAlice), "4242\n");
    EXPECT_EQ(container->check({"id", "-un"}, asAlice), "alice\n");
    EXPECT_EQ(container->check({"stat", "-c", "%u %a", "/home/alice"}), "4242 700\n");

    // Nothing made the folder "secret" before, so writeFile has to create it, and in such a way
    // that alice can still reach her file through it.
    container->writeFile("/home/alice/secret/note", "line\n", 0600, alice, alice);
    EXPECT_EQ(container->check({"stat", "-c", "%u:%g %a", "/home/alice/secret/note"}),
              "4242:4242 600\n");
    EXPECT_EQ(container->check({"cat", "/home/alice/secret/note"}, asAlice), "line\n");
    // Replacing keeps nothing of the old text.
    container->writeFile("/home/alice/secret/note", "x", 0644);
    EXPECT_EQ(container->readFile("/home/alice/secret/note"), "x");
    // The second write named no owner, so the file now belongs to root although alice owned the
    // one it replaced.
    EXPECT_EQ(container->check({"stat", "-c", "%u %a", "/home/alice/secret/note"}), "0 644\n");
    EXPECT_THROW(container->readFile("/no/such/file"), std::runtime_error);
}

TEST_F(HarnessTest, BackgroundProgramsCanBeSignalledAndWaitedFor) {
    auto sleeper = container->start({"sleep", "60"});
    // pid() is the number inside the container, used for its /proc below, and hostPid() is the
    // same program seen from the host. Number 1 would be an init, never the program.
    ASSERT_GT(sleeper->pid(), 1);
    ASSERT_GT(sleeper->hostPid(), 1);
    // The pid is the program's from the start, though it may still be exec'ing its way there.
    EXPECT_TRUE(eventually([&] {
        return container->readFile("/proc/" + std::to_string(sleeper->pid()) + "/comm") ==
               "sleep\n";
    }));
    // An empty result means that the time ran out with the program still running, which is why the
    // signal below has something to end.
    EXPECT_FALSE(sleeper->wait(100ms));
    sleeper->signal(SIGKILL);
    // A death by signal is reported as a shell does it, 128 plus the signal's number: 137 for
    // SIGKILL, which is 9.
    EXPECT_EQ(sleeper->wait(5s), 128 + SIGKILL);

    // The shell blocks in read until the line arrives, so this needs a program whose input and
    // output stay usable while it runs.
    auto echo = container->start({"sh", "-c", "read line; echo \"got $line\""});
    echo->io().write("this\n");
    EXPECT_EQ(echo->io().readLine(5s), "got this");
    EXPECT_EQ(echo->wait(5s), 0);
}

TEST_F(HarnessTest, ASuspendThatGoesThroughWritesMemIntoTheBoundFile) {
    // Asked before the fake is in place, so that the "yes" further down can come only from the
    // fake.
    EXPECT_EQ(canSuspend(*container), "na") << "a container that can suspend without the fake";
    container->fakeSleepStates();
    // The fake file starts out as a list of states and a suspend overwrites it, so its text tells
    // the tests what happened: "freeze mem" means untouched, "mem" means that a suspend went
    // through.
    EXPECT_EQ(container->sleepStateFile(), "freeze mem\n");
    EXPECT_EQ(canSuspend(*container), "yes");

    auto suspend = suspendHonouringInhibitors(*container);
    // Success here says only that the request was accepted. The write to the file comes later,
    // from the sleep job that systemd runs, hence the long wait.
    ASSERT_EQ(suspend.status, 0) << suspend.err;
    EXPECT_TRUE(eventually([&] { return container->sleepStateFile() == "mem\n"; }, 30s))
        << container->sleepStateFile();
}

TEST_F(HarnessTest, ABlockLockOfAnotherUserRefusesRootsSuspendUntilItEnds) {
    container->addUser("alice", alice);
    container->fakeSleepStates();
    SystemContainer::RunOptions asAlice;
    asAlice.uid = alice;
    // systemd-inhibit holds its lock for as long as the command it runs, so the lock lasts 60
    // seconds unless the test ends it sooner.
    const std::vector<std::string> inhibit = {"systemd-inhibit",
                                              "--what=sleep",
                                              "--who=harness",
                                              "--why=test",
                                              "--mode=block",
                                              "sleep",
                                              "60"};

    // Outside a session, Debian's policy refuses the user the lock, until the package's rule
    // and its group let her.
    auto refused = container->run(inhibit, asAlice);
    EXPECT_NE(refused.status, 0);
    EXPECT_TRUE(inhibitors(*container).empty());

    // The same command by the same user succeeds after this call, so the grant alone makes the
    // difference.
    container->grantSleepLock("alice");
    auto holder = container->start(inhibit, asAlice);
    // The program is started before it has its lock, so the list is polled first. The size is
    // asserted before locks[0] is read, since indexing an empty vector is undefined.
    ASSERT_TRUE(eventually([&] { return !inhibitors(*container).empty(); }));
    auto locks = inhibitors(*container);
    ASSERT_EQ(locks.size(), 1u);
    EXPECT_EQ(locks[0].who, "harness");
    EXPECT_EQ(locks[0].mode, "block");
    EXPECT_EQ(locks[0].uid, alice);

    auto blocked = suspendHonouringInhibitors(*container);
    EXPECT_NE(blocked.status, 0);
    EXPECT_EQ(blocked.err, "Call failed: Access denied\n");
    // The file must still hold its first text; otherwise the "mem" expected at the end could stem
    // from this refused request.
    EXPECT_EQ(container->sleepStateFile(), "freeze mem\n");

    holder->signal(SIGKILL);
    holder->wait(5s);
    // logind drops the lock when it notices that the holder's descriptor was closed, which can be
    // a moment after the process has ended.
    ASSERT_TRUE(eventually([&] { return inhibitors(*container).empty(); }));
    auto through = suspendHonouringInhibitors(*container);
    EXPECT_EQ(through.status, 0) << through.err;
    EXPECT_TRUE(eventually([&] { return container->sleepStateFile() == "mem\n"; }, 30s));
}

/// Sets ORVANTA_TEST_PATIENCE for one scope and puts back what was there.
class PatienceOverride {
public:
    explicit PatienceOverride(const char* value) {
        // The old value is copied into a string before setenv runs, because the pointer from
        // getenv may no longer be valid after the variable changes.
        if (const char* old = std::getenv(name)) {
            saved_ = old;
        }
        if (value != nullptr) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    ~PatienceOverride() {
        if (saved_) {
            setenv(name, saved_->c_str(), 1);
        } else {
            unsetenv(name);
        }
    }
    // A copy would put the old value back a second time, possibly in the middle of another
    // override's scope.
    PatienceOverride(const PatienceOverride&) = delete;
    PatienceOverride& operator=(const PatienceOverride&) = delete;

private:
    static constexpr const char* name = "ORVANTA_TEST_PATIENCE";
    // Empty when the variable was not set at all, in which case the destructor removes it; a
    // variable set to an empty text is saved and put back as such.
    std::optional<std::string> saved_;
};

TEST(PatienceTest, TheEnvironmentSetsTheFactorAndBadValuesAreRefusedByName) {
    {
        PatienceOverride three("3");
        EXPECT_EQ(patient(10s), 30s);
        EXPECT_EQ(patient(0ms), 0ms);
    }
    {
        PatienceOverride fraction("1.5");
        // 1001 ms times 1.5 is 1501.5 ms, and the expected 1502 shows that the fraction is not cut
        // off, which would make the wait shorter than asked.
        EXPECT_EQ(patient(1001ms), 1502ms);
    }
    // Each value fails in its own way: the first three are numbers below 1, "abc" is no number,
    // "2x" only begins with one, and "inf" and "nan" are accepted by the usual number parsers and
    // need a check of their own.
    for (const char* bad : {"0.5", "0", "-2", "abc", "2x", "inf", "nan"}) {
        SCOPED_TRACE(bad);
        PatienceOverride override(bad);
        try {
            patient(1s);
            // ADD_FAILURE records the failure without leaving the test, so the remaining values
            // are still tried.
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& error) {
            EXPECT_EQ(std::string(error.what()),
                      std::string("ORVANTA_TEST_PATIENCE must be a number of at least 1, not \"") +
                          bad + "\"");
        }
    }
}

TEST(PatienceTest, FewerCoresAndMoreLoadStretchWaitsUpToEightTimes) {
    struct Case {
        double cores, online, load, factor;
    };
    // The expected factors fit 8 divided by the cores, times the load per online core, with
    // neither part below 1 and the product at most 8. Two of 15 cores give 4, and a load of 30 on
    // 15 cores doubles that to 8. Two cores at load 100 would give 4 times 50 and stop at 8. Zero
    // cores count as the slowest machine.
    for (const Case& c : std::vector<Case>{{8, 8, 0, 1},
                                           {16, 16, 4, 1},
                                           {15, 15, 15, 1},
                                           {16, 16, 32, 2},
                                           {4, 15, 0, 2},
                                           {2, 15, 0, 4},
                                           {1, 15, 0, 8},
                                           {2, 15, 30, 8},
                                           {2, 2, 100, 8},
                                           {0, 0, 0, 8}}) {
        SCOPED_TRACE(testing::Message()
                     << c.cores << " of " << c.online << " cores, load " << c.load);
        EXPECT_DOUBLE_EQ(patienceFor(c.cores, c.online, c.load), c.factor);
    }
}

TEST(PatienceTest, WithoutTheEnvironmentTheFactorGrowsWithFewerCoresWithinItsBounds) {
    // Without this, a factor set by whoever runs the tests would be used instead of the one worked
    // out from the machine.
    PatienceOverride unset(nullptr);
    const double here = patienceFactor();
    EXPECT_GE(here, 1.0);
    EXPECT_LE(here, 8.0);
    cpu_set_t saved;
    ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    // Takes the first core that this thread may already use. Core 0 may be outside its allowed
    // set, and asking for a core that is not available makes sched_setaffinity fail.
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &saved)) {
            CPU_SET(cpu, &one);
            break;
        }
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    const double onOneCore = patienceFactor();
    // Restored before the result is judged, because the mask would otherwise stay for later tests
    // on this thread and be inherited by programs they start.
    ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
    // A quiet machine of one core already waits the longest.
    EXPECT_EQ(onOneCore, 8.0);
}

TEST(HarnessBootTest, AContainerThatCannotBootSaysWhyWithWhatNspawnPrinted) {
    // Skipping first keeps the two cases apart: past this point a container could boot here, so
    // the failure below comes from the bind.
    if (auto reason = SystemContainer::cannotBootReason(); !reason.empty()) {
        GTEST_SKIP() << reason;
    }
    SystemContainer::Options options;
    // systemd-nspawn refuses a bind whose source does not exist, which gives a failure with a
    // known cause whose path must turn up in the message.
    options.readOnlyBinds = {{"/nonexistent/orvanta-systest", "/mnt/missing"}};
    options.bootTimeout = 10s;
    try {
        SystemContainer container(options);
        FAIL() << "booted with a bind of a missing folder";
    } catch (const ContainerCannotBoot& failure) {
        std::string text = failure.what();
        EXPECT_NE(text.find("cannot boot: systemd-nspawn ended before the system was up"),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find("/nonexistent/orvanta-systest"), std::string::npos) << text;
    }
}

// Boots its containers on the overlay root, while the tests above use the default options.
class OverlayHarnessTest : public SystemContainerTest {
protected:
    SystemContainer::Options containerOptions() const override {
        SystemContainer::Options options;
        options.root = SystemContainer::Root::overlay;
        return options;
    }
};

TEST_F(OverlayHarnessTest, HasTheHostsPackageDatabaseAndKeepsItsWritesToItself) {
    // The version is asked on the host and inside, so the test needs no fixed version and holds
    // whatever systemd the host has.
    auto host = runProgram("/usr/bin/dpkg-query", {"dpkg-query", "-W", "-f=${Version}", "systemd"});
    ASSERT_EQ(host.status, 0) << host.err;
    EXPECT_EQ(container->check({"dpkg-query", "-W", "-f=${Version}", "systemd"}), host.out);

    // The container's name in the path keeps the mark apart from those of other containers, so a
    // file found on the host could come only from this one.
    const std::string mark = "/etc/orvanta-systest-overlay-" + container->name();
    container->writeFile(mark, "inside\n");
    EXPECT_EQ(container->readFile(mark), "inside\n");
    EXPECT_FALSE(fs::exists(mark));
    // The host is checked once more after the stop, so that taking the overlay down is covered as
    // well as running on it.
    container->stop();
    EXPECT_FALSE(fs::exists(mark));
}

/// What a container could have changed on the host: the places that the system tests write to
/// inside, and the host's mounts.
std::string hostState() {
    std::ostringstream state;
    for (const char* root : {"/run/systemd", "/run/orvanta", "/run/dbus", "/var/lib/orvanta",
                             "/var/lib/machines", "/etc/polkit-1", "/etc/systemd", "/home"}) {
        std::error_code error;
        // symlink_status looks at the link itself, so a dangling link counts as present. A missing
        // root gets a line of its own, so that its creation shows up as a change.
        if (!fs::exists(fs::symlink_status(root))) {
            state << root << " missing\n";
            continue;
        }
        // The error code overloads keep the walk from throwing on a live host, where entries may
        // vanish meanwhile; an error ends the walk of that root only.
        for (fs::recursive_directory_iterator it(root, error), end; !error && it != end;
             it.increment(error)) {
            struct stat info {};
            if (lstat(it->path().c_str(), &info) != 0) {
                continue;
            }
            // Contents are not read: a rewrite that keeps the size shows in the modification time,
            // down to the nanosecond. std::oct stays in force on a stream, so std::dec has to
            // follow the mode.
            state << it->path().string() << ' ' << std::oct << info.st_mode << std::dec << ' '
                  << info.st_uid << ' ' << info.st_size << ' ' << info.st_mtim.tv_sec << '.'
                  << info.st_mtim.tv_nsec << '\n';
        }
    }
    // The mounts are read from process 1, so they are those of the host's init even if the test
    // runs in a mount namespace of its own.
    for (const char* file : {"/etc/passwd", "/etc/group", "/proc/1/mountinfo"}) {
        std::ifstream in(file);
        state << file << ":\n" << in.rdbuf() << '\n';
    }
    return state.str();
}

// Compares the texts as sets of lines, so that a failure names just what differs. A file that grew
// from 5 to 6 bytes appears twice, once with "-" for its old line and once with "+" for the new
// one.
std::string changedLines(const std::string& before, const std::string& after) {
    auto lines = [](const std::string& text) {
        std::multiset<std::string> set;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) {
            set.insert(line);
        }
        return set;
    };
    auto old = lines(before), now = lines(after);
    std::ostringstream text;
    for (const auto& line : old) {
        if (now.count(line) == 0) {
            text << "- " << line << '\n';
        }
    }
    for (const auto& line : now) {
        if (old.count(line) == 0) {
            text << "+ " << line << '\n';
        }
    }
    return text.str();
}

TEST(HarnessHostTest, NothingOnTheHostChangesAndNoProcessOutlivesTheContainer) {
    if (auto reason = SystemContainer::cannotBootReason(); !reason.empty()) {
        GTEST_SKIP() << reason;
    }
    // Taken before the container exists; the same call after its end must give the same text.
    std::string before = hostState();
    std::string hostSleepStates;
    std::ifstream("/sys/power/state") >> hostSleepStates;
    std::string pidNamespace;
    std::string name;
    {
        // Declared outside the try block so that it outlives it, yet inside this scope so that the
        // container object is gone before the host is looked at again.
        std::unique_ptr<SystemContainer> container;
        try {
            container = bootContainer();
        } catch (const ContainerCannotBoot& failure) {
            GTEST_SKIP() << failure.what();
        }
        // Read while the leader is alive, since its /proc entry goes with it. The link's text
        // identifies the namespace and serves at the end to find processes left in it.
        pidNamespace = fs::read_symlink("/proc/" + std::to_string(container->leader()) + "/ns/pid");
        name = container->name();
        // A cgroup of its own, so that containers booted side by side keep apart.
        std::ifstream cgroups("/proc/" + std::to_string(container->leader()) + "/cgroup");
        std::string line;
        while (std::getline(cgroups, line)) {
            // A cgroup line of the unified hierarchy starts with "0::" and that of systemd's own
            // version 1 hierarchy contains "name=systemd:"; other controllers' lines are not
            // judged.
            if (line.find("name=systemd:") != std::string::npos || line.rfind("0::", 0) == 0) {
                EXPECT_NE(line.find("/orvanta-" + name + "/"), std::string::npos) << line;
            }
        }
        container->addUser("alice", alice);
        container->grantSleepLock("alice");
        container->fakeSleepStates();
        // The steps from here on write below places that hostState lists, such as /run/systemd and
        // /run/orvanta, so a write that reached the host would show.
        container->check({"systemctl", "mask", "--runtime", "suspend.target"});
        container->writeFile("/run/systemd/logind.conf.d/50-systest.conf",
                             "[Login]\nHandleLidSwitch=ignore\n");
        container->writeFile("/run/orvanta/marker", "x");
        container->writeFile("/var/lib/orvanta/marker", "x");
        container->check({"pkill", "-HUP", "-x", "systemd-logind"});
        ASSERT_EQ(container->run({"systemctl", "is-enabled", "suspend.target"}).out,
                  "masked-runtime\n");
        // systemd does not start a masked unit, so the mask has to go before the suspend is asked
        // for.
        container->check({"systemctl", "unmask", "--runtime", "suspend.target"});
        ASSERT_EQ(suspendHonouringInhibitors(*container).status, 0);
        ASSERT_TRUE(eventually([&] { return container->sleepStateFile() == "mem\n"; }, 30s));
        // Sleeps far longer than the stop may take, so it is gone afterwards only if the stop
        // ended it.
        auto sleeper = container->start({"sleep", "600"});
        auto started = std::chrono::steady_clock::now();
        container->stop();
        // The harness waits a scaled 20 s for the power-off before it kills.
        EXPECT_LT(std::chrono::steady_clock::now() - started, patient(25s));
    }
    std::string after = hostState();
    // EXPECT_TRUE with the changed lines as its message, because EXPECT_EQ would print both long
    // states in full.
    EXPECT_TRUE(after == before) << changedLines(before, after);
    std::string sleepStatesAfter;
    std::ifstream("/sys/power/state") >> sleepStatesAfter;
    EXPECT_EQ(sleepStatesAfter, hostSleepStates);

    // The container's cgroup may sit directly below the first folder or, where version 1
    // hierarchies are mounted, below one of the other two.
    for (const char* root :
         {"/sys/fs/cgroup", "/sys/fs/cgroup/systemd", "/sys/fs/cgroup/unified"}) {
        EXPECT_FALSE(fs::exists(std::string(root) + "/orvanta-" + name)) << root;
    }

    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        // /proc also holds entries that are not processes, and a process may end during the walk;
        // for both the link cannot be read and the entry is passed over.
        std::error_code error;
        auto ns = fs::read_symlink(entry.path() / "ns/pid", error);
        if (!error && ns == pidNamespace) {
            left.push_back(entry.path().filename());
        }
    }
    EXPECT_TRUE(left.empty()) << "processes of the container still running: " << left.size();
}

} // namespace
} // namespace orvanta::test
