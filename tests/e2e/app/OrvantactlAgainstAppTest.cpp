// orvantactl as a person runs it, against the real open and app stand-ins.

#include "AppStandin.h"
#include "ReceiptMessages.h"

#include <gtest/gtest.h>
#include <regex>

namespace orvanta::test {
namespace {

using nlohmann::json;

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
    json status() { return app.published("externalSessionStatus").value_or(json()); }
    double sessionLength() {
        const auto session = status();
        return session["deadline"].get<double>() - session["startedAt"].get<double>();
    }

    AppStandin app;
};

TEST_F(OrvantactlTest, SessionCommandsEndToEnd) {
    expectRun({"status"}, "Orvanta is running. Normal sleep is allowed.\n");

    expectRun({"start", "--display", "on", "--profile", "work", "--minutes", "030"},
              "Keep-awake session started for 30 minutes.\n");
    auto session = status();
    EXPECT_EQ(session["profile"], "work");
    EXPECT_EQ(session["keepDisplayOn"], true);
    EXPECT_EQ(session["automatic"], false);
    EXPECT_DOUBLE_EQ(sessionLength(), 1800);
    const auto report = app.orvantactl({"status"});
    EXPECT_TRUE(
        std::regex_match(report.out, std::regex("Orvanta is keeping this Mac awake for another "
                                                "(30m 0s|29m [0-9]+s)\\.\n")))
        << report.out;

    expectRun({"extend", "+15"}, "Keep-awake session extended by 15 minutes.\n");
    EXPECT_DOUBLE_EQ(sessionLength(), 2700);

    expectRun({"start", "--minutes", "1"}, "Keep-awake session started for 1 minute.\n");
    EXPECT_EQ(status()["profile"], "custom") << "a new start replaces the session";
    expectRun({"stop"}, "Keep-awake session stopped.\n");
    expectRun({"status"}, "Orvanta is running. Normal sleep is allowed.\n");

    expectRun({"start"}, "Keep-awake session started with no time limit.\n");
    expectRun({"status"}, "Orvanta is keeping this Mac awake indefinitely.\n");
    expectRun({"start", "--profile", "presentation", "--indefinite"},
              "Keep-awake session started with no time limit.\n");
    EXPECT_EQ(status()["keepDisplayOn"], true) << "a presentation keeps the display on";
    expectRun({"toggle"}, "Keep-awake session stopped.\n");
    expectRun({"toggle"}, "Keep-awake session started with no time limit.\n");
    EXPECT_EQ(status()["active"], true);
    expectRun({"toggle"}, "Keep-awake session stopped.\n");
    expectRun({"open"}, "Orvanta is open.\n");
}

TEST_F(OrvantactlTest, FailingReceiptsArePrintedAsTheAppWroteThem) {
    expectRun({"extend", "5"}, "", "orvantactl: No keep-awake session is active to extend.\n", 2);
    expectRun({"stop"}, "No keep-awake session was active.\n");
    expectRun({"start", "--indefinite"}, "Keep-awake session started with no time limit.\n");
    expectRun({"extend", "5"}, "",
              "orvantactl: The keep-awake session has no time limit to extend.\n", 2);
    expectRun({"lease", "release", "NO-SUCH-LEASE"}, "",
              "orvantactl: No wake lease has that identifier.\n", 2);
    expectRun({"lease", "release", ""}, "", "orvantactl: No wake lease has that identifier.\n", 2);
}

TEST_F(OrvantactlTest, LeasesAndRunEndToEnd) {
    const auto acquired = app.orvantactl({"lease", "acquire", "--name", "nightly build"});
    ASSERT_EQ(acquired.status, 0) << acquired.err;
    ASSERT_TRUE(std::regex_match(acquired.out, std::regex("[0-9A-F-]{36}\n"))) << acquired.out;
    const std::string id = acquired.out.substr(0, 36);
    expectRun({"lease", "list"}, id + "  nightly build  1440m 0s\n");
    expectRun({"status"}, "Orvanta is keeping this Mac awake because nightly build.\n");

    // The command runs while its own lease is held, and its status is passed on.
    const std::string tool = binPath("orvantactl");
    const auto ran = app.orvantactl(
        {"run", "--name", "job", "--ttl", "2h", "--", "/bin/sh", "-c", tool + " status; exit 3"});
    EXPECT_EQ(ran.out, "Orvanta is keeping this Mac awake because nightly build, job.\n");
    EXPECT_EQ(ran.err, "");
    EXPECT_EQ(ran.status, 3);
    expectRun({"lease", "list"}, id + "  nightly build  1440m 0s\n");

    expectRun({"lease", "release", id}, "Wake lease released.\n");
    expectRun({"lease", "list"}, "No active wake leases.\n");
    expectRun({"status"}, "Orvanta is running. Normal sleep is allowed.\n");
}

TEST(OrvantactlWithoutApp, SaysTheAppCouldNotBeOpened) {
    AppStandin app;
    for (const auto& command : std::vector<std::vector<std::string>>{
             {"start"}, {"stop"}, {"toggle"}, {"extend", "5"}, {"open"}}) {
        SCOPED_TRACE(command[0]);
        const auto result = app.orvantactl(command);
        EXPECT_EQ(result.out, "");
        // The opener's own line comes first, as the platform's opener would print its reason.
        EXPECT_EQ(result.err,
                  "open: Orvanta is not running (nothing listens on " + app.socketPath().string() +
                      ").\n"
                      "orvantactl: Orvanta could not be opened. Install and launch the app once, "
                      "then try again.\n");
        EXPECT_EQ(result.status, 2);
    }
    const auto report = app.orvantactl({"status"});
    EXPECT_EQ(report.out, "Orvanta is not running.\n");
    EXPECT_EQ(report.status, 0);
}

TEST_F(OrvantactlTest, AStoppedAppIsReportedAsNotRunning) {
    expectRun({"start", "--minutes", "5"}, "Keep-awake session started for 5 minutes.\n");
    EXPECT_EQ(app.stop(), 0);
    expectRun({"status"}, "Orvanta is not running.\n");
    expectRun({"status", "--json"}, "{\n  \"active\": false,\n  \"appRunning\": false,\n"
                                    "  \"automatic\": false,\n  \"keepDisplayOn\": false,\n"
                                    "  \"preventingSleep\": false,\n  \"profile\": \"custom\",\n"
                                    "  \"reasons\": []\n}\n");
}

} // namespace
} // namespace orvanta::test
