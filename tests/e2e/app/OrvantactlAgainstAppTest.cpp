// orvantactl as a person runs it, against the real open and app stand-ins.

#include "platform/base/LocalSocketAddress.h"
#include "platform/urlhandler/UrlHandlerChannel.h"
#include "standins/app/ReceiptMessages.h"
#include "tests/support/AppStandin.h"

#include <chrono>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace orvanta::test {
namespace {

using nlohmann::json;

// Starts a fresh app for each test; if it does not come up, the ASSERT in SetUp keeps the test
// body from running. The app reaches no bus here, which is why expected texts pass through
// notKeptAwake or come with noSystemBusWarning.
class OrvantactlTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(app.start()) << app.errorOutput(); }

    /// Runs orvantactl and checks all that it left: standard output, error and status.
    void expectRun(const std::vector<std::string>& arguments, const std::string& out,
                   const std::string& err = "", int status = 0) {
        SCOPED_TRACE(::testing::PrintToString(arguments));
        const auto result = app.orvantactl(arguments);
        EXPECT_EQ(result.out, out);
        EXPECT_EQ(result.err, err);
        EXPECT_EQ(result.status, status);
    }
    /// Checks `lease list` for one fresh lease of a day: the time left may have lost a few
    /// seconds to a slow machine between taking the lease and listing it.
    void expectFreshLease(const std::string& id, const std::string& name) {
        const auto result = app.orvantactl({"lease", "list"});
        const std::string start = id + "  " + name + "  ";
        // This has to be an ASSERT: with a shorter output, the substr from start.size() below
        // would throw instead of reporting the mismatch. The pattern must match the whole rest, so
        // a second lease in the list fails too. It accepts 1440m 0s down to 1439m 0s, a loss of up
        // to 60 seconds.
        ASSERT_EQ(result.out.substr(0, start.size()), start) << result.out;
        EXPECT_TRUE(std::regex_match(result.out.substr(start.size()),
                                     std::regex("(1440m 0s|1439m [1-5]?[0-9]s)\n")))
            << result.out;
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.status, 0);
    }
    // A missing key gives a null value, so comparing one of its fields with an expected value
    // fails rather than throws.
    json status() { return app.published("externalSessionStatus").value_or(json()); }
    double sessionLength() {
        // Both times come from one reading, so a publish in between cannot mix two sessions. The
        // result is the whole length in seconds and does not shrink while the test runs.
        const auto session = status();
        return session["deadline"].get<double>() - session["startedAt"].get<double>();
    }

    AppStandin app;
};

TEST_F(OrvantactlTest, SessionCommandsEndToEnd) {
    expectRun({"status"}, "Orvanta is running. Normal sleep is allowed.\n");

    // A leading zero does not make the number octal: 030 means 30 minutes, so the length below is
    // 30 * 60 = 1800 seconds.
    expectRun({"start", "--display", "on", "--profile", "work", "--minutes", "030"},
              notKeptAwake("Keep-awake session started for 30 minutes.") + "\n");
    auto session = status();
    EXPECT_EQ(session["profile"], "work");
    EXPECT_EQ(session["keepDisplayOn"], true);
    EXPECT_EQ(session["automatic"], false);
    EXPECT_DOUBLE_EQ(sessionLength(), 1800);
    // No bus is reachable here, so the session runs without its sleep lock.
    const auto report = app.orvantactl({"status"});
    EXPECT_TRUE(std::regex_match(report.out, std::regex("Orvanta is active but paused for another "
                                                        "(30m 0s|29m [0-9]+s)\\.\n")))
        << report.out;

    // A plus sign is accepted, and the minutes are added to the session's length: 1800 + 15 * 60 =
    // 2700.
    expectRun({"extend", "+15"}, notKeptAwake("Keep-awake session extended by 15 minutes.") + "\n");
    EXPECT_DOUBLE_EQ(sessionLength(), 2700);

    expectRun({"start", "--minutes", "1"},
              notKeptAwake("Keep-awake session started for 1 minute.") + "\n");
    EXPECT_EQ(status()["profile"], "custom") << "a new start replaces the session";
    expectRun({"stop"}, "Keep-awake session stopped.\n");
    expectRun({"status"}, "Orvanta is running. Normal sleep is allowed.\n");

    expectRun({"start"}, notKeptAwake("Keep-awake session started with no time limit.") + "\n");
    expectRun({"status"}, "Orvanta is active but paused indefinitely.\n");
    expectRun({"start", "--profile", "presentation", "--indefinite"},
              notKeptAwake("Keep-awake session started with no time limit.") + "\n");
    EXPECT_EQ(status()["keepDisplayOn"], true) << "a presentation keeps the display on";
    expectRun({"toggle"}, "Keep-awake session stopped.\n");
    // Toggling without a session starts one as a bare start does, with no time limit, so the third
    // toggle has something to stop.
    expectRun({"toggle"}, notKeptAwake("Keep-awake session started with no time limit.") + "\n");
    EXPECT_EQ(status()["active"], true);
    expectRun({"toggle"}, "Keep-awake session stopped.\n");
    expectRun({"open"}, "Orvanta is open.\n");
}

TEST_F(OrvantactlTest, FailingReceiptsArePrintedAsTheAppWroteThem) {
    // A failing receipt goes to standard error with status 2. Stopping without a session, just
    // below, counts as success and is answered on standard output.
    expectRun({"extend", "5"}, "", "orvantactl: No keep-awake session is active to extend.\n", 2);
    expectRun({"stop"}, "No keep-awake session was active.\n");
    expectRun({"start", "--indefinite"},
              notKeptAwake("Keep-awake session started with no time limit.") + "\n");
    expectRun({"extend", "5"}, "",
              "orvantactl: The keep-awake session has no time limit to extend.\n", 2);
    expectRun({"lease", "release", "NO-SUCH-LEASE"}, "",
              "orvantactl: No wake lease has that identifier.\n", 2);
    expectRun({"lease", "release", ""}, "", "orvantactl: No wake lease has that identifier.\n", 2);
}

TEST_F(OrvantactlTest, LeasesAndRunEndToEnd) {
    const auto acquired = app.orvantactl({"lease", "acquire", "--name", "nightly build"});
    ASSERT_EQ(acquired.status, 0) << acquired.err;
    // The warning goes to standard error, so standard output holds nothing but the identifier and
    // a script can capture it.
    EXPECT_EQ(acquired.err, noSystemBusWarning);
    ASSERT_TRUE(std::regex_match(acquired.out, std::regex("[0-9A-F-]{36}\n"))) << acquired.out;
    const std::string id = acquired.out.substr(0, 36);
    expectFreshLease(id, "nightly build");
    expectRun({"status"}, "Orvanta is active but paused because nightly build.\n");

    // The command runs while its own lease is held, and its status is passed on.
    const std::string tool = binPath("orvantactl");
    // The shell asks for the status while run still holds its lease, so both names appear, in the
    // order the leases were taken. Ending with exit 3 sets the command's status apart from the 0
    // of a successful status call.
    const auto ran = app.orvantactl(
        {"run", "--name", "job", "--ttl", "2h", "--", "/bin/sh", "-c", tool + " status; exit 3"});
    EXPECT_EQ(ran.out, "Orvanta is active but paused because nightly build, job.\n");
    EXPECT_EQ(ran.err, noSystemBusWarning);
    EXPECT_EQ(ran.status, 3);
    // Just the first lease may be listed now, which shows that the lease of run went away when its
    // command ended.
    expectFreshLease(id, "nightly build");

    expectRun({"lease", "release", id}, "Wake lease released.\n");
    expectRun({"lease", "list"}, "No active wake leases.\n");
    expectRun({"status"}, "Orvanta is running. Normal sleep is allowed.\n");
}

// start() is not called here, so the app that answers was launched on behalf of the command.
// stop() knows only the child that start() spawned, hence stopLaunchedApp.
TEST(OrvantactlWithoutApp, TheOpenerStartsTheApp) {
    AppStandin app;
    const auto started = app.orvantactl({"start", "--minutes", "5"});
    EXPECT_EQ(started.out, notKeptAwake("Keep-awake session started for 5 minutes.") + "\n");
    EXPECT_EQ(started.err, "");
    EXPECT_EQ(started.status, 0);
    const auto report = app.orvantactl({"status"});
    EXPECT_TRUE(std::regex_match(report.out, std::regex("Orvanta is active but paused for "
                                                        "another (5m 0s|4m [0-9]+s)\\.\n")))
        << report.out;
    EXPECT_TRUE(app.stopLaunchedApp());
    const auto stopped = app.orvantactl({"status"});
    EXPECT_EQ(stopped.out, "Orvanta is not running.\n");
}

TEST(OrvantactlWithoutApp, AFifoAtTheAppsLogPathHoldsNothingUp) {
    AppStandin app;
    std::filesystem::create_directories(app.logPath().parent_path());
    // Opening a FIFO for writing normally blocks until something opens it for reading, and here
    // nothing does, so a plain open of the log would hang.
    ASSERT_EQ(::mkfifo(app.logPath().c_str(), 0600), 0);
    ProgramOptions options = app.options();
    options.timeout = std::chrono::seconds(10);
    const auto started =
        runProgram(binPath("orvantactl"), {"orvantactl", "start", "--minutes", "5"}, options);
    EXPECT_FALSE(started.timedOut) << "the opener it waits for waited on the FIFO";
    EXPECT_EQ(started.out, notKeptAwake("Keep-awake session started for 5 minutes.") + "\n");
    EXPECT_EQ(started.err, "");
    EXPECT_EQ(started.status, 0);
    EXPECT_TRUE(app.stopLaunchedApp());
}

TEST(OrvantactlWithoutApp, SaysTheAppCouldNotBeOpenedWhenItCannotStart) {
    AppStandin app;
    // Creates the directories down to the one above the socket's own directory, then puts an empty
    // regular file where that directory belongs. The app cannot make its socket beneath a file, so
    // each launch fails.
    std::filesystem::create_directories(app.socketPath().parent_path().parent_path());
    { std::ofstream blocker(app.socketPath().parent_path()); }
    // status is not in this list: it does not launch the app, and the check after the loop expects
    // it to succeed and report that the app is not running.
    for (const auto& command : std::vector<std::vector<std::string>>{
             {"start"}, {"stop"}, {"toggle"}, {"extend", "5"}, {"open"}}) {
        SCOPED_TRACE(command[0]);
        const auto result = app.orvantactl(command);
        EXPECT_EQ(result.out, "");
        // The opener's own line comes first, as the platform's opener would print its reason.
        EXPECT_EQ(result.err, "open: Orvanta is not running and could not be started "
                              "(orvanta-app ended with status 1; see " +
                                  app.logPath().string() +
                                  ").\n"
                                  "orvantactl: Orvanta could not be opened. Install and launch "
                                  "the app once, then try again.\n");
        EXPECT_EQ(result.status, 2);
    }
    const auto report = app.orvantactl({"status"});
    EXPECT_EQ(report.out, "Orvanta is not running.\n");
    EXPECT_EQ(report.status, 0);
}

TEST(OrvantactlWithHungApp, TimesOutAfterItsOwnFiveSeconds) {
    AppStandin app;
    // Something listens on the app's socket and never answers.
    std::filesystem::create_directories(app.socketPath().parent_path());
    const sockaddr_un address = localSocketAddress(app.socketPath());
    const int hung = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::bind(hung, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    // The kernel completes connections into the backlog although accept is not called, so clients
    // get connected and then wait for an answer that does not come.
    ASSERT_EQ(::listen(hung, 16), 0);
    const auto started = std::chrono::steady_clock::now();
    const auto result = app.orvantactl({"stop"});
    const auto took = std::chrono::steady_clock::now() - started;
    ::close(hung);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "orvantactl: Orvanta did not answer within five seconds.\n");
    EXPECT_EQ(result.status, 2);
    // The lower bound shows that the tool waited out its full time. The upper one lies below the
    // 10 seconds that a second wait of five seconds would reach.
    EXPECT_GE(took, std::chrono::seconds(5));
    EXPECT_LT(took, std::chrono::milliseconds(9000))
        << "the opener's wait is short, not another 5 s";
}

TEST_F(OrvantactlTest, ManyToolsAtOnceAreAllAnswered) {
    // More than the app reads at once (32); each waits its turn for the one receipt slot, so
    // many more would wait past the tool's five seconds on a slow (sanitizer) build.
    constexpr int tools = 34;
    // Sized before the threads start: each thread writes its own element, so no lock is needed and
    // no growth moves the elements.
    std::vector<ProgramResult> results(tools);
    std::vector<std::thread> running;
    for (int index = 0; index < tools; ++index) {
        running.emplace_back([&, index] {
            results[static_cast<std::size_t>(index)] =
                app.orvantactl({"lease", "acquire", "--name", "tool " + std::to_string(index)});
        });
    }
    for (auto& thread : running) {
        thread.join();
    }
    for (const auto& result : results) {
        EXPECT_TRUE(std::regex_match(result.out, std::regex("[0-9A-F-]{36}\n"))) << result.err;
        EXPECT_EQ(result.err, noSystemBusWarning);
        EXPECT_EQ(result.status, 0);
    }
    ASSERT_TRUE(app.published("externalWakeLeases"));
    EXPECT_EQ(app.published("externalWakeLeases")->size(), static_cast<std::size_t>(tools));
}

TEST_F(OrvantactlTest, LongNamesAndIdentifiersGoThrough) {
    // 80 user-perceived characters, each a letter under a hundred combining accents: 16 KB of
    // name and three times that as a URL.
    std::string name;
    // Each cluster is 1 + 100 * 2 = 201 bytes, and 80 of them make 16,080. The limit of 80 counts
    // characters as a reader sees them, not bytes, so the name is just within it.
    for (int cluster = 0; cluster < 80; ++cluster) {
        name += "e";
        for (int mark = 0; mark < 100; ++mark) {
            name += "\xCC\x81";
        }
    }
    const auto acquired = app.orvantactl({"lease", "acquire", "--name", name});
    ASSERT_EQ(acquired.err, noSystemBusWarning);
    ASSERT_EQ(acquired.status, 0);
    const std::string id = acquired.out.substr(0, 36);
    expectFreshLease(id, name);

    expectRun({"lease", "release", std::string(40000, 'A')}, "",
              "orvantactl: No wake lease has that identifier.\n", 2);
    expectRun({"lease", "release", id}, "Wake lease released.\n");
}

TEST_F(OrvantactlTest, AStoppedAppIsReportedAsNotRunning) {
    expectRun({"start", "--minutes", "5"},
              notKeptAwake("Keep-awake session started for 5 minutes.") + "\n");
    // Status 0 means that the app exited by itself after SIGTERM; death by the signal would give
    // 128 + 15 = 143.
    EXPECT_EQ(app.stop(), 0);
    expectRun({"status"}, "Orvanta is not running.\n");
    // A session of five minutes was running when the app ended, yet the report shows the values of
    // no session at all.
    expectRun({"status", "--json"}, "{\n  \"active\": false,\n  \"appRunning\": false,\n"
                                    "  \"automatic\": false,\n  \"keepDisplayOn\": false,\n"
                                    "  \"preventingSleep\": false,\n  \"profile\": \"custom\",\n"
                                    "  \"reasons\": []\n}\n");
}

} // namespace
} // namespace orvanta::test
