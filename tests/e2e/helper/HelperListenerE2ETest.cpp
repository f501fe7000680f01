/*
 * Tries the helper's socket with connections that change hands or program, with a disguised
 * program and with many connections at once. Each test starts a helper, launches clients through
 * run() as an unprivileged user, and checks their one-line answers along with the sleep setting. A
 * lease that is taken must show as sleep disabled; once it is lost or released, the setting and
 * the record must both be undone. A test that runs to its end finishes with stop(), which also
 * demands an empty log.
 */
#include "FloodLoad.h"
#include "HelperMachineTest.h"
#include "HelperNamespace.h"
#include "tests/support/Eventually.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

namespace orvanta::test {
namespace {
namespace fs = std::filesystem;

using namespace std::chrono_literals;

/// The helper's socket as an attacker would try it, and under a flood.
class HelperListenerE2ETest : public HelperMachineTest {
protected:
    /// Ends the helper with SIGTERM and checks that it left quietly with status 0.
    void stop() {
        helper->signal(SIGTERM);
        EXPECT_EQ(helper->wait(20s), 0);
        EXPECT_EQ(log(), std::vector<std::string>{});
    }

    static std::unique_ptr<TestProcess>
    run(const std::string& path, std::vector<std::string> args = {}, uid_t uid = nobody) {
        args.insert(args.begin(), path);
        TestProcess::Options options;
        options.uid = uid;
        options.errorFile = testRoot + "/client.err";
        return std::make_unique<TestProcess>(path, args, options);
    }

    static bool sleepBackOn() {
        return eventually([] { return !sleepDisabled() && !recordExists(); });
    }
};

std::string executable(pid_t pid) {
    std::error_code error;
    return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
}

char processState(pid_t pid) {
    std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    // The program name stands in parentheses and may itself hold ") ", so the last one counts: in
    // "12 (a) b) S 1" it is at 8 and the state S at 10.
    auto close = stat.rfind(") ");
    return close == std::string::npos ? '?' : stat[close + 2];
}

TEST_F(HelperListenerE2ETest, AChildOfAProgramThatExecutedTheAdmittedOneIsNotHeard) {
    start();
    // Stopped, the helper judges the connection only after the exec, which is the order that
    // lets the trick pass admission.
    helper->signal(SIGSTOP);
    // SIGSTOP may take effect after the call has returned, so the state T is awaited before the
    // client is started.
    ASSERT_TRUE(eventually([&] { return processState(helper->pid()) == 'T'; }));
    auto trick = run(installClient("closedlid-fork-exec-trick"), {client});
    auto announced = trick->readLine(20s).value_or("");
    ASSERT_EQ(announced.rfind("child ", 0), 0u) << announced;
    pid_t child = std::stoi(announced.substr(6));
    // The exec must show before SIGCONT, or the helper could look at the connection while the
    // first program still runs.
    EXPECT_TRUE(eventually([&] { return executable(trick->pid()) == client; }));
    helper->signal(SIGCONT);

    EXPECT_EQ(call(*trick, "renew 0 0 20"), "true active");
    EXPECT_TRUE(sleepDisabled());
    kill(child, SIGUSR1);
    EXPECT_EQ(trick->readLine(20s), "child closed");
    EXPECT_TRUE(sleepBackOn());
    // The child's packet cost the whole connection, so the process that now runs the admitted
    // program is cut off as well.
    EXPECT_EQ(call(*trick, "renew 0 0 20"), "closed");
    stop();
}

TEST_F(HelperListenerE2ETest, AConnectionHandedToAnotherProcessIsClosedAtItsFirstPacket) {
    start();
    auto passing = run(installClient("closedlid-pass-descriptor"));
    EXPECT_EQ(passing->readLine(20s), "owner true active");
    EXPECT_EQ(passing->readLine(20s), "receiver closed");
    EXPECT_EQ(passing->readLine(20s), "owner closed");
    EXPECT_EQ(passing->wait(20s), 0);
    EXPECT_TRUE(sleepBackOn());
    stop();
}

TEST_F(HelperListenerE2ETest, TheAdmittedProcessIsNotHeardOnceItExecutesAnotherProgram) {
    start();
    auto peer = run(client);
    EXPECT_EQ(call(*peer, "renew 0 0 20"), "true active");
    peer->write("exec " + installClient("closedlid-test-client-no-note") + "\n");
    // The exec keeps the process id, so the next request has to wait until the link shows the new
    // program.
    EXPECT_TRUE(eventually([&] { return executable(peer->pid()) != client; }));
    EXPECT_EQ(call(*peer, "renew 0 0 20"), "closed");
    EXPECT_TRUE(sleepBackOn());
    stop();
}

TEST_F(HelperListenerE2ETest, AProgramThatNamesTheAdmittedOneAsItsExecutableIsNotAdmitted) {
    start();
    // A process started through the dynamic loader has the loader as its executable, not the
    // program it loads. The link is resolved first so that the path names the real file.
    std::string loader = fs::canonical("/lib64/ld-linux-x86-64.so.2");
    auto spoof = run(loader, {installClient("closedlid-executable-link-spoof"), client});
    std::string first = spoof->readLine(20s).value_or("no answer");
    if (first.rfind("cannot switch", 0) == 0) {
        GTEST_SKIP() << first;
    }
    EXPECT_EQ(first, "switched");
    EXPECT_EQ(spoof->readLine(20s), "closed");
    EXPECT_EQ(spoof->wait(20s), 0);
    EXPECT_FALSE(sleepDisabled());
    stop();
}

TEST_F(HelperListenerE2ETest, AHelperWithoutCapKillAdmitsTheClient) {
    // For root, an exec regains capabilities from both the bounding and the inheritable set, so
    // kill has to leave both.
    startWrapped({"/usr/bin/setpriv", "--bounding-set", "-kill", "--inh-caps", "-kill", "--"});
    std::string status = readFile("/proc/" + std::to_string(helper->pid()) + "/status");
    auto effective = status.find("CapEff:\t");
    ASSERT_NE(effective, std::string::npos);
    // The label with its tab is 8 characters long and 16 hexadecimal digits follow. CAP_KILL is
    // number 5, so its mask is 0x20.
    unsigned long long capabilities = std::stoull(status.substr(effective + 8, 16), nullptr, 16);
    ASSERT_EQ(capabilities & (1ull << 5), 0u) << "CAP_KILL is still effective";

    auto peer = run(client);
    EXPECT_EQ(call(*peer, "renew 0 0 20"), "true active");
    EXPECT_TRUE(sleepDisabled());
    EXPECT_EQ(call(*peer, "release"), "true ready");
    EXPECT_TRUE(sleepBackOn());
    stop();
}

TEST_F(HelperListenerE2ETest, TheOwnerIsAnsweredThroughAFloodAndItsLeaseNeverLapses) {
    start();
    auto owner = run(client);
    // A lease of 3 s, renewed every 100 ms: a stall of seconds would let it lapse, and the
    // restoration would take the record with it.
    ASSERT_EQ(call(*owner, "renew 0 0 3"), "true active");
    struct stat before {};
    ASSERT_EQ(stat(recordPath.c_str(), &before), 0);

    FloodLoad flood({});
    int answered = 0;
    std::vector<std::string> refused;
    // Eight seconds outlast the 3 s lease more than twice, so renewals that fail to get through
    // would show.
    auto end = std::chrono::steady_clock::now() + 8s;
    for (int round = 0; std::chrono::steady_clock::now() < end; ++round) {
        std::string reply = call(*owner, "renew 0 0 3");
        if (reply == "true active") {
            ++answered;
        } else {
            refused.push_back(reply);
        }
        if (round % 10 == 0) {
            EXPECT_TRUE(sleepDisabled());
        }
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(refused, std::vector<std::string>{});
    // With 100 ms pauses at most about 80 rounds fit; 21 answers let a round take some 380 ms on
    // average.
    EXPECT_GT(answered, 20);
    // One user's share of the connections, however many it opened.
    EXPECT_TRUE(eventually([&] { return flood.heldOpen() == 64; }))
        << flood.heldOpen().value_or(-1);

    struct stat after {};
    ASSERT_EQ(stat(recordPath.c_str(), &after), 0);
    // A replaced file would normally have another inode, and a rewrite in place would change the
    // modification time.
    EXPECT_EQ(after.st_ino, before.st_ino) << "the record was removed and written again";
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_TRUE(sleepDisabled());
    EXPECT_EQ(call(*owner, "release"), "true ready");
    EXPECT_TRUE(sleepBackOn());
    stop();
}

} // namespace
} // namespace orvanta::test
