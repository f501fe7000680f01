// The app stand-in run as a user of a booted systemd, driven by orvantactl: while it keeps the
// machine awake, logind holds its block lock and refuses a suspend that honours locks; each way
// that keeping awake ends gives the lock back, and the same suspend then goes through.

#include "Logind.h"
#include "OrvantaInContainer.h"
#include "SystemContainer.h"
#include "tests/support/Eventually.h"
#include "tests/support/FileText.h"
#include "tests/support/Patience.h"

#include <cmath>
#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>

namespace orvanta::test {
namespace {

using namespace std::chrono_literals;

constexpr uid_t alice = 4242;
const std::string home = "/home/alice";
const std::string appSocket = home + "/Library/Application Support/Orvanta/url-handler.socket";

class AppSystemTest : public SystemContainerTest {
protected:
    void SetUp() override {
        SystemContainerTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        container->addUser("alice", alice);
        container->grantSleepLock("alice");
        container->fakeSleepStates();
        copies = installPrograms(*container);
        asAlice.uid = alice;
        asAlice.env = {{"HOME", home}, {"USER", "alice"}, {"LOGNAME", "alice"}};

        TestProcess::Options io;
        io.pipeOutput = false;
        io.outputFile = (logs.path() / "app.log").string();
        io.errorFile = io.outputFile;
        app = container->start({copies.app}, asAlice, io);
        ASSERT_TRUE(
            eventually([&] { return app->wait(0ms) || fileExists(*container, appSocket); }));
        ASSERT_FALSE(app->wait(0ms)) << appLog();
        ASSERT_TRUE(orvantaLocks().empty());
    }

    ProgramResult orvantactl(const std::vector<std::string>& args) const {
        std::vector<std::string> line = {copies.orvantactl};
        line.insert(line.end(), args.begin(), args.end());
        return container->run(line, asAlice);
    }

    /// The app's locks on `what`: "sleep" is the one that refuses a suspend; the app holds one
    /// on "idle" beside it, for the same reason.
    std::vector<Inhibitor> orvantaLocks(const std::string& what = "sleep") const {
        std::vector<Inhibitor> ours;
        for (const auto& lock : inhibitors(*container)) {
            if (lock.who == "Orvanta" && lock.what == what) {
                ours.push_back(lock);
            }
        }
        return ours;
    }

    nlohmann::json status() const {
        auto result = orvantactl({"status", "--json"});
        EXPECT_EQ(result.status, 0) << result.err;
        return nlohmann::json::parse(result.out);
    }

    /// The lock taken, a suspend that honours locks refused, and the status saying so. The lock
    /// is taken on the app's loop just after the receipt.
    void expectKeptAwakeFor(const std::string& why) const {
        ASSERT_TRUE(eventually([&] {
            return orvantaLocks().size() == 1 && status().value("preventingSleep", false);
        })) << appLog();
        for (const std::string what : {"sleep", "idle"}) {
            SCOPED_TRACE(what);
            auto locks = orvantaLocks(what);
            ASSERT_EQ(locks.size(), 1u) << appLog();
            EXPECT_EQ(locks[0].mode, "block");
            EXPECT_EQ(locks[0].uid, alice);
            EXPECT_EQ(locks[0].pid, app->pid());
            EXPECT_NE(locks[0].why.find(why), std::string::npos) << locks[0].why;
        }
        EXPECT_EQ(status().value("preventingSleep", false), true) << status().dump();

        auto suspend = suspendHonouringInhibitors(*container);
        EXPECT_NE(suspend.status, 0);
        EXPECT_EQ(container->sleepStateFile(), "freeze mem\n");
    }

    /// No lock of ours left, and the same suspend going through.
    void expectSleepAllowed() const {
        EXPECT_TRUE(eventually([&] {
            return orvantaLocks().empty() && orvantaLocks("idle").empty();
        })) << appLog();
        auto suspend = suspendHonouringInhibitors(*container);
        EXPECT_EQ(suspend.status, 0) << suspend.err;
        EXPECT_TRUE(eventually([&] { return container->sleepStateFile() == "mem\n"; }, 30s))
            << journal(*container);
    }

    std::string appLog() const {
        return "the app printed:\n" + fileText(logs.path() / "app.log").value_or("");
    }

    TempDir logs;
    BuiltPrograms copies;
    SystemContainer::RunOptions asAlice;
    std::unique_ptr<ContainerProcess> app;
};

/// What keeps the machine awake, and how that ends.
struct Case {
    const char* name;
    bool lease;
    enum Ending { request, expiry, appKilled } ending;
};

void PrintTo(const Case& value, std::ostream* out) {
    *out << value.name;
}

const Case cases[] = {
    {"SessionStopped", false, Case::request},     {"SessionExpired", false, Case::expiry},
    {"SessionAppKilled", false, Case::appKilled}, {"LeaseReleased", true, Case::request},
    {"LeaseExpired", true, Case::expiry},         {"LeaseAppKilled", true, Case::appKilled},
};

class AppKeepAwakeSystemTest : public AppSystemTest, public ::testing::WithParamInterface<Case> {};

TEST_P(AppKeepAwakeSystemTest, HoldsLogindsBlockLockUntilKeepingAwakeEnds) {
    const Case& test = GetParam();
    bool expires = test.ending == Case::expiry;
    std::string leaseId;
    if (test.lease) {
        auto acquired = orvantactl(
            {"lease", "acquire", "--name", "nightly build", "--ttl", expires ? "60s" : "1h"});
        ASSERT_EQ(acquired.status, 0) << acquired.err << appLog();
        leaseId = acquired.out.substr(0, acquired.out.find('\n'));
        ASSERT_FALSE(leaseId.empty());
    } else {
        std::vector<std::string> start = {"start", "--profile", "work"};
        if (expires) {
            start.insert(start.end(), {"--minutes", "1"});
        }
        auto started = orvantactl(start);
        ASSERT_EQ(started.status, 0) << started.err << appLog();
    }
    // A session's deadline and a lease's expiry are dates, so the minute is the wall clock's.
    auto began = std::chrono::system_clock::now();
    expectKeptAwakeFor(test.lease ? "nightly build" : "work");

    switch (test.ending) {
    case Case::request: {
        auto ended = test.lease ? orvantactl({"lease", "release", leaseId}) : orvantactl({"stop"});
        EXPECT_EQ(ended.status, 0) << ended.err;
        break;
    }
    case Case::expiry: {
        ASSERT_TRUE(eventually([&] { return orvantaLocks().empty(); }, 90s)) << appLog();
        // Gone at the end of the minute, not before.
        EXPECT_GE(std::chrono::system_clock::now() - began, 55s) << appLog();
        break;
    }
    case Case::appKilled:
        app->signal(SIGKILL);
        EXPECT_EQ(app->wait(5s), 128 + SIGKILL);
        break;
    }
    expectSleepAllowed();
}

INSTANTIATE_TEST_SUITE_P(Cases, AppKeepAwakeSystemTest, ::testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AppSystemTest, RunHoldsTheLockForExactlyTheLifeOfItsCommand) {
    TestProcess::Options io;
    io.pipeOutput = false;
    // Long enough for more than ten samples, each a bus listing, however slow the machine.
    const auto seconds = std::to_string(static_cast<int>(std::ceil(5 * patienceFactor())));
    auto run = container->start({copies.orvantactl, "run", "--", "sleep", seconds}, asAlice, io);
    auto childAlive = [&] {
        return container->run({"pgrep", "-u", "alice", "-x", "sleep"}).status == 0;
    };
    ASSERT_TRUE(eventually(childAlive, 5s)) << appLog();
    // The lock is asked for with the lease's receipt and lands a moment later.
    ASSERT_TRUE(eventually([&] { return orvantaLocks().size() == 1; }, 5s)) << appLog();
    int samples = 0;
    while (childAlive()) {
        // The lease is taken before the command starts and released only after it ended.
        auto locks = orvantaLocks();
        if (!childAlive()) {
            break;
        }
        ASSERT_EQ(locks.size(), 1u) << "sample " << samples;
        EXPECT_NE(locks[0].why.find("sleep"), std::string::npos) << locks[0].why;
        ++samples;
        std::this_thread::sleep_for(200ms);
    }
    EXPECT_GT(samples, 10);
    EXPECT_EQ(run->wait(5s), 0);
    expectSleepAllowed();
}

TEST_F(AppSystemTest, ARestartOfLogindLeavesTheSessionHoldingALock) {
    auto started = orvantactl({"start", "--profile", "download"});
    ASSERT_EQ(started.status, 0) << started.err << appLog();
    expectKeptAwakeFor("download");

    // A lock listed after the restart may still be the one listed before it: what shows that
    // the app followed is that, after the restart, it counted nothing held (logind gone, the
    // lock lost) and then held the lock again.
    const std::size_t before = appLog().size();
    container->check({"systemctl", "restart", "systemd-logind.service"});
    EXPECT_TRUE(eventually([&] {
        const std::string since = appLog().substr(before);
        const auto gone = since.find("not preventing sleep: ");
        return gone != std::string::npos &&
               since.find("holding the sleep lock: ", gone) != std::string::npos;
    })) << appLog();
    EXPECT_TRUE(eventually([&] { return orvantaLocks().size() == 1; })) << appLog();
    expectKeptAwakeFor("download");

    EXPECT_EQ(orvantactl({"stop"}).status, 0);
    expectSleepAllowed();
}

TEST_F(AppSystemTest, WithoutLogindTheSessionRunsButSaysWhyItDoesNotPreventSleep) {
    // Masked, since the bus would otherwise start logind again for the app's request.
    container->check({"systemctl", "mask", "--runtime", "systemd-logind.service"});
    container->check({"systemctl", "stop", "systemd-logind.service"});

    auto started = orvantactl({"start"});
    EXPECT_EQ(started.status, 0) << started.err << appLog();
    EXPECT_TRUE(eventually([&] {
        return status().value("pauseReason", "") == "logind is not running";
    })) << status().dump();
    auto report = status();
    EXPECT_EQ(report.value("appRunning", false), true) << report.dump();
    EXPECT_EQ(report.value("active", false), true) << report.dump();
    EXPECT_EQ(report.value("preventingSleep", true), false) << report.dump();
    EXPECT_EQ(report.value("pauseReason", ""), "logind is not running") << report.dump();
    auto sentence = orvantactl({"status"});
    EXPECT_EQ(sentence.out, "Orvanta is active but paused indefinitely.\n");
    EXPECT_EQ(sentence.status, 0);
}

TEST_F(AppSystemTest, ALeaseNameReachesLogindAndTheLogWithItsControlCharactersVisible) {
    auto acquired = orvantactl({"lease", "acquire", "--name", "night\nly\x1b[2J", "--ttl", "1h"});
    ASSERT_EQ(acquired.status, 0) << acquired.err << appLog();
    const std::string shown = "Wake lease: night\\nly\\x1b[2J";
    ASSERT_TRUE(eventually([&] { return orvantaLocks().size() == 1; })) << appLog();
    EXPECT_EQ(orvantaLocks()[0].why, shown);

    // As a person lists it: one row of ours, and nothing that drives the terminal.
    const std::string listing = container->check({"systemd-inhibit", "--list", "--no-pager"});
    EXPECT_EQ(listing.find('\x1b'), std::string::npos) << listing;
    EXPECT_NE(listing.find(shown), std::string::npos) << listing;
    EXPECT_TRUE(eventually([&] {
        return appLog().find("holding the sleep lock: " + shown) != std::string::npos;
    })) << appLog();
    EXPECT_EQ(appLog().find('\x1b'), std::string::npos) << appLog();
    EXPECT_EQ(appLog().find("night\nly"), std::string::npos) << appLog();
}

TEST_F(AppSystemTest, NamesThatReorderTextOrBeginWithALongCharacterReachLogindReadably) {
    // A name that would read as "backup.exe" reversed, and one whose first character alone is
    // longer than a reason may be: both show as text, and some of the second's name shows.
    std::string heavy = "a";
    for (int mark = 0; mark < 120; ++mark) {
        heavy += "\xCC\x81";
    }
    const auto first =
        orvantactl({"lease", "acquire", "--name", "report\u202Eexe.txt", "--ttl", "1h"});
    ASSERT_EQ(first.status, 0) << first.err << appLog();
    std::string shown = "Wake lease: report\\u202eexe.txt";
    ASSERT_TRUE(eventually([&] {
        const auto locks = orvantaLocks();
        return locks.size() == 1 && locks[0].why == shown;
    })) << appLog();
    const std::string listing = container->check({"systemd-inhibit", "--list", "--no-pager"});
    EXPECT_EQ(listing.find("\u202E"), std::string::npos) << listing;
    EXPECT_NE(listing.find(shown), std::string::npos) << listing;
    EXPECT_TRUE(eventually([&] {
        return appLog().find("holding the sleep lock: " + shown) != std::string::npos;
    })) << appLog();
    EXPECT_EQ(appLog().find("\u202E"), std::string::npos) << appLog();

    ASSERT_EQ(orvantactl({"lease", "release", first.out.substr(0, 36)}).status, 0);
    ASSERT_EQ(orvantactl({"lease", "acquire", "--name", heavy + "bc", "--ttl", "1h"}).status, 0)
        << appLog();
    ASSERT_TRUE(eventually([&] {
        const auto locks = orvantaLocks();
        return locks.size() == 1 && locks[0].why.starts_with("Wake lease: a\xCC\x81");
    })) << appLog();
    const std::string why = orvantaLocks()[0].why;
    EXPECT_TRUE(why.ends_with("...")) << why;
    EXPECT_GT(why.size(), std::string("Wake lease: ...").size() + 100) << why;
}

} // namespace
} // namespace orvanta::test
