/*
 * Drives the closed-lid helper from outside, through a client process that turns lines of input
 * into requests and prints the replies. A typical test starts the helper, lets one or more clients
 * call it, and compares each reply with two facts about the machine: whether sleep is disabled and
 * whether the recovery record exists. stop() also demands an empty log, so tests that expect log
 * lines, or that end the helper themselves, check its exit by hand. The helper works on fixed
 * paths under /run and /var/lib, so cases that need a fresh start call resetMachine() first.
 */
#include "HelperMachineTest.h"
#include "HelperNamespace.h"
#include "tests/support/Eventually.h"
#include "tests/support/ProgramRun.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <thread>

namespace orvanta::test {
namespace {
namespace fs = std::filesystem;

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

const std::string recoveryRetry = "Orvanta closed-lid recovery will retry.";

// Adds two ways to use the client: runClient feeds it all its input and collects the output, while
// openClient keeps it running, so that a test can look at the machine between calls.
class HelperE2ETest : public HelperMachineTest {
protected:
    // The helper turns root peers away, so the client normally changes to user nobody before it
    // connects. Only the root peer case leaves the option out.
    static std::vector<std::string> clientArgs(const std::string& path, bool asRoot) {
        if (asRoot) {
            return {path};
        }
        return {path, "--uid", std::to_string(nobody)};
    }

    ProgramResult runClient(const std::string& input, const std::string& path = "",
                            bool asRoot = false) {
        std::string program = path.empty() ? client : path;
        ProgramOptions options;
        options.input = input;
        options.timeout = 60s;
        return runProgram(program, clientArgs(program, asRoot), options);
    }

    std::unique_ptr<TestProcess> openClient() {
        return std::make_unique<TestProcess>(client, clientArgs(client, false),
                                             TestProcess::Options{});
    }

    /// Ends the helper with SIGTERM and checks that it left quietly with status 0.
    void stop() {
        helper->signal(SIGTERM);
        EXPECT_EQ(helper->wait(20s), 0);
        EXPECT_EQ(log(), Strings{});
        EXPECT_EQ(readFile(errorFile + ".out"), "");
    }
};

TEST_F(HelperE2ETest, RefusesToStartWithoutRoot) {
    std::string copy = testRoot + "/bin/OrvantaClosedLidHelper";
    fs::copy_file(sbinPath("OrvantaClosedLidHelper"), copy);
    TestProcess::Options options;
    options.uid = nobody;
    options.errorFile = testRoot + "/nonroot.err";
    TestProcess run(copy, {copy}, options);
    EXPECT_EQ(run.wait(20s), 1);
    EXPECT_EQ(run.readLine(1s), std::nullopt);
    EXPECT_EQ(readFile(options.errorFile), "Orvanta closed-lid helper must run through launchd.\n");
    // The refusal has to come before the helper makes either of its folders.
    EXPECT_FALSE(fs::exists("/run/orvanta"));
    EXPECT_FALSE(fs::exists("/var/lib/orvanta"));
}

TEST_F(HelperE2ETest, FailsToStartWhenItsFoldersCannotBeTrusted) {
    struct Case {
        const char* name;
        std::function<void()> prepare;
    };
    const Case cases[] = {
        {"recovery parent is a file", [] { std::ofstream("/var/lib/orvanta") << "x"; }},
        {"recovery folder open to the group",
         [] {
             fs::create_directory("/var/lib/orvanta");
             // chmod sets the mode exactly, whereas a new folder's mode is cut by the umask: with
             // 022 it would be 0755, which the group cannot write to.
             chmod("/var/lib/orvanta", 0775);
         }},
        {"socket folder owned by a user",
         [] {
             fs::create_directory("/run/orvanta");
             // In a lambda ASSERT_EQ returns from the lambda only, so after a failed chown the
             // case is marked as failed but still runs the helper.
             ASSERT_EQ(chown("/run/orvanta", nobody, nobody), 0);
         }},
        {"socket folder open to others",
         [] {
             fs::create_directory("/run/orvanta");
             chmod("/run/orvanta", 0757);
         }},
        {"socket folder is a file", [] { std::ofstream("/run/orvanta") << "x"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Must come before prepare(): create_directory leaves an existing folder as it is, so an
        // owner set by one case would carry over into the next.
        resetMachine();
        c.prepare();
        auto result = runProgram(sbinPath("OrvantaClosedLidHelper"), {"OrvantaClosedLidHelper"});
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "Orvanta closed-lid helper initialization failed.\n");
    }
}

TEST_F(HelperE2ETest, LeaseIsTakenRenewedAndReleased) {
    start();
    auto peer = openClient();
    EXPECT_FALSE(sleepDisabled());
    EXPECT_EQ(call(*peer, "renew 0 0 10"), "true active");
    EXPECT_TRUE(sleepDisabled());
    EXPECT_TRUE(recordExists());
    // The owner may change the terms of a lease it already holds, here to mains power only and a
    // battery limit of 50.
    EXPECT_EQ(call(*peer, "renew 1 50 10"), "true active");
    // A limit of 15 is refused while 0, 20 and 50 are accepted. The refused renewal also ends the
    // lease that was running, so sleep is back on.
    EXPECT_EQ(call(*peer, "renew 0 15 10"), "false invalidRequest");
    EXPECT_FALSE(sleepDisabled());
    EXPECT_EQ(call(*peer, "renew 0 20 10"), "true active");
    EXPECT_EQ(call(*peer, "release"), "true ready");
    EXPECT_FALSE(sleepDisabled());
    EXPECT_FALSE(recordExists());
    // Releasing with no lease held still succeeds.
    EXPECT_EQ(call(*peer, "release"), "true ready");
    peer->closeInput();
    EXPECT_EQ(peer->wait(20s), 0);
    stop();
}

TEST_F(HelperE2ETest, OnlyTheOwnerHoldsTheLeaseAndItsDisconnectEndsIt) {
    start();
    auto a = openClient();
    auto b = openClient();
    EXPECT_EQ(call(*a, "renew 0 0 10"), "true active");
    EXPECT_EQ(call(*b, "renew 0 0 10"), "false conflict");
    // A release from a connection that does not own the lease succeeds too, but must leave the
    // owner's lease alone, as the next line checks.
    EXPECT_EQ(call(*b, "release"), "true ready");
    EXPECT_TRUE(sleepDisabled());
    // The client sends no release here: it exits at the end of its input, and the lost connection
    // alone has to end the lease.
    a->closeInput();
    EXPECT_EQ(a->wait(20s), 0);
    EXPECT_TRUE(eventually([] { return !sleepDisabled() && !recordExists(); }));
    EXPECT_EQ(call(*b, "renew 0 0 10"), "true active");
    stop();
    EXPECT_FALSE(sleepDisabled());
}

TEST_F(HelperE2ETest, WatchdogEndsExpiredAndNoLongerPermittedLeases) {
    start();
    auto peer = openClient();
    // The lease lasts half a second and nobody calls again, so the helper has to end it unasked.
    EXPECT_EQ(call(*peer, "renew 0 0 0.5"), "true active");
    EXPECT_TRUE(eventually([] { return !sleepDisabled() && !recordExists(); }));
    EXPECT_EQ(call(*peer, "renew 1 0 20"), "true active"); // the same connection starts anew
    // The lease was taken for mains power only, so losing the mains ends it, and the same renewal
    // is then refused with "power".
    setMainsOnline(false);
    EXPECT_TRUE(eventually([] { return !sleepDisabled() && !recordExists(); }));
    EXPECT_EQ(call(*peer, "renew 1 0 20"), "false power");
    EXPECT_EQ(call(*peer, "renew 0 50 20"), "true active"); // the battery is at 80 %
    stop();
}

TEST_F(HelperE2ETest, RestartAfterACrashRestoresSleep) {
    for (int trial = 0; trial < 20; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        start();
        auto peer = openClient();
        ASSERT_EQ(call(*peer, "renew 0 0 20"), "true active");
        // SIGKILL cannot be caught, so the helper has no chance to restore sleep. Sleep stays
        // disabled and the record stays behind for the next start to work from.
        helper->signal(SIGKILL);
        ASSERT_EQ(helper->wait(20s), 128 + SIGKILL);
        ASSERT_TRUE(sleepDisabled());
        ASSERT_TRUE(recordExists());
        peer.reset();

        start();
        // No client has called yet: the restart alone must bring sleep back and remove the record.
        EXPECT_TRUE(eventually([] { return !sleepDisabled() && !recordExists(); }));
        peer = openClient();
        EXPECT_EQ(call(*peer, "renew 0 0 20"), "true active");
        EXPECT_EQ(call(*peer, "release"), "true ready");
        stop();
    }
}

/// Whether the process has ended (gone, or a zombie that nobody reaps).
bool ended(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) {
        return true;
    }
    // The state letter follows the name in parentheses. In "42 (sh) Z 1" the match is at index 6,
    // so the letter compared is the one at index 8.
    auto state = line.find(") ");
    return state != std::string::npos && line.compare(state + 2, 1, "Z") == 0;
}

TEST_F(HelperE2ETest, ACrashDuringASlowSwitchLeavesSleepOnAfterTheRestart) {
    // A copy of the helper finds this power command in place of the build's: switching sleep
    // off takes 0.4 s, directly or in a process that the command starts.
    const std::string realPmset = libexecPath("pmset");
    const std::string switching = testRoot + "/switching";
    struct Case {
        const char* name;
        std::string slowSwitch;
    };
    // Each script writes the numbers of the processes that will do the switch. In the first case
    // exec keeps the shell's number, so one is enough; in the second the shell and its background
    // process are both listed.
    const Case cases[] = {
        {"in the command", "echo $$ > " + switching + "; sleep 0.4; exec " + realPmset + " \"$@\""},
        {"in a process it starts",
         "(sleep 0.4; exec " + realPmset + " \"$@\") & echo $$ $! > " + switching + "; wait"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetMachine();
        client = installClient("closedlid-test-client");
        std::string copy =
            installProgram(sbinPath("OrvantaClosedLidHelper"), "OrvantaClosedLidHelper");
        fs::create_directories(testRoot + "/libexec/orvanta");
        std::string pmset = testRoot + "/libexec/orvanta/pmset";
        // Only the exact arguments "-a disablesleep 1" take the slow path. Every other call goes
        // straight to the real command.
        std::ofstream(pmset) << "#!/bin/sh\nif [ \"$*\" = \"-a disablesleep 1\" ]; then\n"
                             << c.slowSwitch << "\nfi\nexec " << realPmset << " \"$@\"\n";
        ASSERT_EQ(chmod(pmset.c_str(), 0755), 0);

        for (int trial = 0; trial < 20; ++trial) {
            SCOPED_TRACE("trial " + std::to_string(trial));
            // Numbers left from the trial before would end the wait below too early, before this
            // trial's switch has begun.
            fs::remove(switching);
            start(copy);
            auto peer = openClient();
            peer->write("renew 0 0 20\n");
            // Once the file has content the command is at its 0.4 s sleep, so the kill is aimed at
            // the middle of the switch.
            ASSERT_TRUE(eventually([&] { return !readFile(switching).empty(); }));
            helper->signal(SIGKILL);
            ASSERT_EQ(helper->wait(20s), 128 + SIGKILL);
            // The record has to be on disk before the switch is made, or a crash at this point
            // would leave nothing to recover from.
            ASSERT_TRUE(recordExists());
            peer.reset();

            start(copy);
            // The record goes only once sleep is verified on; then nothing of the old command
            // may be left to switch it off again.
            EXPECT_TRUE(eventually([] { return !recordExists(); }));
            std::istringstream pids(readFile(switching));
            for (pid_t pid = 0; pids >> pid;) {
                EXPECT_TRUE(eventually([&] { return ended(pid); })) << pid;
            }
            EXPECT_FALSE(sleepDisabled());
            EXPECT_FALSE(recordExists());
            stop();
            // EXPECT failures do not end a test, so without this the remaining trials would all
            // run after the first bad one.
            if (HasFailure()) {
                return;
            }
        }
    }
}

TEST_F(HelperE2ETest, ALeaseWhoseRecordVanishesNeverHoldsSleepOffWithoutOne) {
    const std::string folder = "/var/lib/orvanta/ClosedLid";
    struct Case {
        const char* name;
        std::function<void()> vanish;
        const char* then;
        const char* reply;
        bool heldAfter;
    };
    const Case cases[] = {
        {.name = "record deleted, then a renewal",
         .vanish = [] { fs::remove(recordPath); },
         .then = "renew 0 0 20",
         .reply = "true active",
         .heldAfter = true},
        {.name = "record deleted, then a release",
         .vanish = [] { fs::remove(recordPath); },
         .then = "release",
         .reply = "true ready",
         .heldAfter = false},
        {.name = "folder replaced, then a renewal",
         .vanish =
             [&] {
                 // A folder cannot be renamed onto one that is not empty, so an earlier copy has
                 // to go first.
                 fs::remove_all(folder + ".old");
                 fs::rename(folder, folder + ".old");
                 // The path now leads to a different folder, so a record saved into the renamed
                 // one does not count as existing.
                 fs::create_directory(folder);
                 chmod(folder.c_str(), 0700);
             },
         .then = "renew 0 0 20",
         .reply = "true active",
         .heldAfter = true},
    };
    start();
    auto peer = openClient();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(call(*peer, "renew 0 0 20"), "true active");
        c.vanish();
        EXPECT_EQ(call(*peer, c.then), c.reply);
        // Sleep and record are compared with the same value: sleep may be off only while a record
        // exists.
        EXPECT_EQ(sleepDisabled(), c.heldAfter);
        EXPECT_EQ(recordExists(), c.heldAfter);
        EXPECT_EQ(call(*peer, "release"), "true ready");
        EXPECT_FALSE(sleepDisabled());
        EXPECT_FALSE(recordExists());
    }
    stop();
}

TEST_F(HelperE2ETest, AFolderInTheRecordsWayIsRemovedWhenEmptyAndNamedOnceWhenNot) {
    const std::string auxiliary = "/var/lib/orvanta/ClosedLid/.restore-sleep.new";
    fs::create_directories(auxiliary);
    // The folders are made before the helper starts, so they need a mode it accepts; a recovery
    // folder open to the group would stop it from starting.
    chmod("/var/lib/orvanta", 0700);
    chmod("/var/lib/orvanta/ClosedLid", 0700);
    std::ofstream(auxiliary + "/inside") << "keep";
    start();
    auto peer = openClient();
    EXPECT_EQ(call(*peer, "renew 0 0 20"), "false unavailable");
    // The second failure has the same cause, and the log below must still hold a single line.
    EXPECT_EQ(call(*peer, "renew 0 0 20"), "false unavailable");
    EXPECT_FALSE(sleepDisabled());
    EXPECT_EQ(log(), Strings{"Orvanta closed-lid recovery record cannot be saved: a folder that "
                             "is not empty is in the way of .restore-sleep.new."});
    EXPECT_EQ(readFile(auxiliary + "/inside"), "keep");

    fs::remove(auxiliary + "/inside");
    // The folder is empty now, so the helper can remove it and save the record without being
    // restarted.
    EXPECT_EQ(call(*peer, "renew 0 0 20"), "true active");
    EXPECT_FALSE(fs::exists(auxiliary));
    EXPECT_EQ(call(*peer, "release"), "true ready");
    helper->signal(SIGTERM);
    EXPECT_EQ(helper->wait(20s), 0);
    EXPECT_EQ(log().size(), 1u);
}

TEST_F(HelperE2ETest, StopSignalsRestoreSleepAndExit) {
    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        // The first round stops a helper without a lease, the second one that has to restore sleep
        // on its way out.
        start();
        helper->signal(signal);
        EXPECT_EQ(helper->wait(20s), 0);

        start();
        auto peer = openClient();
        ASSERT_EQ(call(*peer, "renew 0 0 20"), "true active");
        helper->signal(signal);
        EXPECT_EQ(helper->wait(20s), 0);
        EXPECT_FALSE(sleepDisabled());
        EXPECT_FALSE(recordExists());
        // The client outlives the helper and learns of the end only with its next call.
        EXPECT_EQ(call(*peer, "renew 0 0 20"), "closed");
        EXPECT_EQ(log(), Strings{});
    }
}

TEST_F(HelperE2ETest, RecoveryThatKeepsFailingIsRetriedAndBlocksRenewals) {
    fs::create_directories("/var/lib/orvanta/ClosedLid");
    chmod("/var/lib/orvanta", 0700);
    chmod("/var/lib/orvanta/ClosedLid", 0700);
    std::ofstream(recordPath) << "not a record\n";
    chmod(recordPath.c_str(), 0600);
    start();
    EXPECT_EQ(runClient("renew 0 0 20\n").out, "false unavailable\n");
    // Two lines show that recovery was tried again after its first failure.
    EXPECT_TRUE(eventually([&] { return log().size() >= 2; }));
    helper->signal(SIGTERM);
    EXPECT_EQ(helper->wait(20s), 0);
    Strings lines = log();
    EXPECT_GE(lines.size(), 2u);
    // The log is compared with as many copies of the retry line as it has lines, three with three
    // for example, so any other message fails the test.
    EXPECT_EQ(lines, Strings(lines.size(), recoveryRetry));
    EXPECT_EQ(readFile(recordPath), "not a record\n"); // left for a person to look at
}

TEST_F(HelperE2ETest, PeersThatFailAdmissionAreClosedUnheard) {
    struct Case {
        const char* name;
        std::string path;
        bool asRoot;
    };
    // Each case departs from the admitted client in one respect: its user, its identity note, or
    // the owner or mode of its executable.
    const Case cases[] = {
        {"root peer", client, true},
        {"no identity note", installClient("closedlid-test-client-no-note"), false},
        {"another team", installClient("closedlid-test-client-other-team"), false},
        {"executable not owned by root", installClient("closedlid-test-client", nobody), false},
        {"executable writable by its group", installClient("closedlid-test-client", 0, 0775),
         false},
        {"executable writable by others", installClient("closedlid-test-client", 0, 0757), false},
    };
    start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = runClient("renew 0 0 20\nrelease\n", c.path, c.asRoot);
        // Two commands go in but one line comes out, because the client stops at the first sign of
        // a closed connection and exits with 0.
        EXPECT_EQ(result.out, "closed\n");
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.status, 0);
        EXPECT_FALSE(sleepDisabled());
    }
    auto result = runClient("renew 0 0 20\nrelease\n");
    EXPECT_EQ(result.out, "true active\ntrue ready\n");
    EXPECT_EQ(result.status, 0);
    stop();
}

TEST_F(HelperE2ETest, ASecondHelperLeavesTheRunningOneItsSocket) {
    start();
    auto peer = openClient();
    ASSERT_EQ(call(*peer, "renew 0 0 20"), "true active");
    ProgramOptions options;
    options.timeout = 10s;
    auto second =
        runProgram(sbinPath("OrvantaClosedLidHelper"), {"OrvantaClosedLidHelper"}, options);
    EXPECT_FALSE(second.timedOut);
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.out, "");
    EXPECT_EQ(second.err, "Orvanta closed-lid helper initialization failed.\n");
    EXPECT_TRUE(sleepDisabled());
    EXPECT_EQ(call(*peer, "release"), "true ready");
    // The peer above was connected before the second helper ran. Only a new connection shows that
    // the socket path still leads to the first one.
    EXPECT_EQ(runClient("renew 0 0 20\nrelease\n").out, "true active\ntrue ready\n");
    stop();
}

TEST_F(HelperE2ETest, TheAppHoldsTheLeaseForItsSessionAndGivesItBackWhenItEnds) {
    start();
    const std::string home = testRoot + "/home";
    fs::create_directories(home);
    ASSERT_EQ(chown(home.c_str(), nobody, nobody), 0);
    std::string app = installProgram(binPath("orvanta-app"), "orvanta-app");
    TestProcess::Options appOptions;
    appOptions.uid = nobody;
    appOptions.pipeOutput = false;
    appOptions.errorFile = testRoot + "/app.err";
    TestProcess running("/usr/bin/env", {"env", "HOME=" + home, app}, appOptions);
    ASSERT_TRUE(eventually([&] {
        return fs::exists(home + "/Library/Application Support/Orvanta/url-handler.socket");
    })) << readFile(appOptions.errorFile);

    ProgramOptions tool;
    tool.env["HOME"] = home;
    auto started = runProgram(binPath("orvantactl"), {"orvantactl", "start"}, tool);
    EXPECT_EQ(started.err, "");
    // Whether logind keeps the machine awake here is the namespace's business, not the
    // helper's: the receipt may add that it does not, on the same line.
    const std::string receipt = "Keep-awake session started with no time limit";
    EXPECT_EQ(started.out.substr(0, receipt.size()), receipt) << started.out;
    // The first line break is also the last character, so the receipt is exactly one line.
    EXPECT_EQ(started.out.find('\n'), started.out.size() - 1) << started.out;
    EXPECT_EQ(started.status, 0);
    EXPECT_TRUE(eventually([] { return sleepDisabled(); })) << readFile(appOptions.errorFile);
    // No single renewal holds the lease this long: the app has gone on renewing.
    std::this_thread::sleep_for(22s);
    EXPECT_TRUE(sleepDisabled());

    auto stopped = runProgram(binPath("orvantactl"), {"orvantactl", "stop"}, tool);
    EXPECT_EQ(stopped.out, "Keep-awake session stopped.\n");
    EXPECT_EQ(stopped.status, 0);
    // The last renewal holds for at least ten more seconds, so only a release ends it sooner.
    EXPECT_TRUE(eventually([] { return !sleepDisabled() && !recordExists(); }, 5s));
    running.signal(SIGTERM);
    EXPECT_EQ(running.wait(20s), 0);
    stop();
}

TEST_F(HelperE2ETest, MalformedPacketsEndOnlyTheirOwnConnection) {
    // Two hex digits make one byte. A renewal has 22 bytes, so 2 + 40 digits give 21 and 2 + 44
    // give 23; a release has 5, so the cases send 4 and 6.
    const std::pair<const char*, std::string> cases[] = {
        {"empty packet", ""},
        {"kind byte only", "01"},
        {"renew one byte short", "01" + std::string(40, '0')},
        {"renew one byte long", "01" + std::string(44, '0')},
        {"release one byte short", "02000000"},
        {"release one byte long", "020000000000"},
        {"reply kind", "030100000001616374697665"},
        {"unknown kind", "0901000000"},
        {"large packet", std::string(8192, 'f')},
    };
    start();
    auto bystander = openClient();
    for (const auto& [name, hex] : cases) {
        SCOPED_TRACE(name);
        auto result = runClient("renew 0 0 20\nraw " + hex + "\nrelease\n");
        // The release is never sent, since the client quits at "closed". Sleep must come back
        // through the lost connection alone.
        EXPECT_EQ(result.out, "true active\nclosed\n");
        EXPECT_EQ(result.status, 0);
        EXPECT_TRUE(eventually([] { return !sleepDisabled(); }));
        // The bystander keeps one connection through all the cases, which shows that a bad packet
        // costs only its sender the connection.
        EXPECT_EQ(call(*bystander, "renew 0 0 20"), "true active");
        EXPECT_EQ(call(*bystander, "release"), "true ready");
    }
    stop();
}

TEST_F(HelperE2ETest, FiftyClientsAtOnceEachGetEveryReply) {
    start();
    std::vector<std::unique_ptr<TestProcess>> peers;
    for (int i = 0; i < 50; ++i) {
        peers.push_back(openClient());
        // All the clients get their work before any result is read, so they overlap: with up to 8
        // calls in flight each, as many as 400 can be waiting.
        peers.back()->write("stress 200\n");
        peers.back()->closeInput();
    }
    for (auto& peer : peers) {
        EXPECT_EQ(peer->readLine(120s), "stress 200 ok");
        EXPECT_EQ(peer->wait(20s), 0);
    }
    // A wait of 0 ms that returns nothing means the helper is still running.
    EXPECT_EQ(helper->wait(0ms), std::nullopt);
    EXPECT_TRUE(eventually([] { return !sleepDisabled() && !recordExists(); }));
    EXPECT_EQ(runClient("renew 0 0 20\nrelease\n").out, "true active\ntrue ready\n");
    stop();
}

} // namespace
} // namespace orvanta::test
