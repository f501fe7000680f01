// orvantactl against the app stand-in in a private HOME: the status and lease commands end to
// end, and run holding its lease for exactly as long as its command.
#include "tests/support/AppStandin.h"
#include "tests/support/ProgramRun.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>

namespace orvanta::test {
namespace {

// Matches a version 4 UUID in upper case: the third group starts with 4 and the fourth with 8, 9,
// A or B. It has no anchors, because regex_match must match the whole text. That is why the
// callers add the trailing newline to the pattern themselves.
const std::string uuid = "[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}";

struct WithApp : ::testing::Test {
    // A fatal failure in SetUp keeps the test body from running, so no test goes on without its
    // app.
    void SetUp() override { ASSERT_TRUE(app.start()) << app.errorOutput(); }

    AppStandin app;
    /// The search path of the commands that run starts: set here, so that what env finds does
    /// not depend on the caller's PATH.
    std::string searchPath = "/usr/bin:/bin";

    ProgramResult orvantactl(const std::vector<std::string>& words) {
        std::vector<std::string> args{"orvantactl"};
        args.insert(args.end(), words.begin(), words.end());
        ProgramOptions options = app.options();
        options.env["LC_ALL"] = "C";
        options.env["PATH"] = searchPath;
        options.env["ORVANTACTL"] = binPath("orvantactl");
        return runProgram(binPath("orvantactl"), args, options);
    }

    void expectNoLeases() {
        ProgramResult list = orvantactl({"lease", "list"});
        EXPECT_EQ(list.out, "No active wake leases.\n");
        EXPECT_EQ(list.status, 0);
    }
};

TEST_F(WithApp, StatusFollowsTheSession) {
    ProgramResult idle = orvantactl({"status"});
    EXPECT_EQ(idle.out, "Orvanta is running. Normal sleep is allowed.\n");
    EXPECT_EQ(idle.err, "");
    EXPECT_EQ(idle.status, 0);

    // Fatal on failure, because the checks below describe this session.
    ASSERT_EQ(orvantactl({"start", "--minutes", "30", "--profile", "work"}).status, 0);
    // No bus is reachable here, so the session runs without its sleep lock and says why.
    ProgramResult text = orvantactl({"status"});
    // A second may tick over between the two calls, so 30 minutes may already read as 29m 59s. A
    // longer delay fails the test.
    EXPECT_TRUE(std::regex_match(
        text.out, std::regex("Orvanta is active but paused for another (30m 0s|29m 59s)\\.\n")))
        << text.out;

    ProgramResult json = orvantactl({"status", "--json"});
    // The pattern fixes the key order, the two-space indent and the final newline. Braces and
    // brackets are escaped because they are regex syntax. The pause reason must only be present
    // and not empty, so its wording can change without breaking this test.
    EXPECT_TRUE(std::regex_match(json.out, std::regex(R"(\{
  "active": true,
  "appRunning": true,
  "automatic": false,
  "deadline": "\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ",
  "keepDisplayOn": false,
  "pauseReason": "[^"\n]+",
  "preventingSleep": false,
  "profile": "work",
  "reasons": \[\],
  "remainingSeconds": (1800|1799),
  "startedAt": "\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ"
\}
)"))) << json.out;
    EXPECT_EQ(json.status, 0);
}

TEST_F(WithApp, LeasesAreAcquiredListedAndReleased) {
    ProgramResult acquired = orvantactl({"lease", "acquire", "--name", "backup", "--ttl", "1h"});
    ASSERT_TRUE(std::regex_match(acquired.out, std::regex(uuid + "\n"))) << acquired.out;
    EXPECT_EQ(acquired.status, 0);
    // The match above proved the output to be a UUID and a newline, and a UUID is 36 characters
    // long: 32 digits and 4 hyphens.
    std::string id = acquired.out.substr(0, 36);

    ProgramResult text = orvantactl({"lease", "list"});
    // The identifier holds only hex digits and hyphens, so it can go into a pattern unescaped. The
    // text report has no unit above minutes: 1h is 3600 seconds and reads as 60m 0s.
    EXPECT_TRUE(std::regex_match(text.out, std::regex(id + "  backup  (60m 0s|59m 59s)\n")))
        << text.out;
    ProgramResult json = orvantactl({"lease", "list", "--json"});
    EXPECT_TRUE(std::regex_match(json.out, std::regex(R"(\[
  \{
    "expiresAt": "\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ",
    "id": ")" + id + R"(",
    "name": "backup",
    "remainingSeconds": (3600|3599)
  \}
\]
)"))) << json.out;

    ProgramResult released = orvantactl({"lease", "release", id});
    EXPECT_EQ(released.out, "Wake lease released.\n");
    EXPECT_EQ(released.status, 0);
    expectNoLeases();

    // Releasing is not idempotent: the second release of the same identifier is an error, with
    // nothing on standard output.
    ProgramResult again = orvantactl({"lease", "release", id});
    EXPECT_EQ(again.out, "");
    EXPECT_EQ(again.err, "orvantactl: No wake lease has that identifier.\n");
    EXPECT_EQ(again.status, 2);
}

TEST_F(WithApp, ANameWithABadByteIsSentAsAReplacementCharacter) {
    // The literal is split after \x80 because a hex escape takes in every hex digit that follows,
    // and c is one.
    ProgramResult acquired = orvantactl({"lease", "acquire", "--name",
                                         "ab\x80"
                                         "c"});
    EXPECT_TRUE(std::regex_match(acquired.out, std::regex(uuid + "\n"))) << acquired.out;
    EXPECT_EQ(acquired.err, noSystemBusWarning);
    EXPECT_EQ(acquired.status, 0);
    ProgramResult list = orvantactl({"lease", "list"});
    // EF BF BD is the UTF-8 form of U+FFFD, the replacement character. Without --ttl the lease
    // lasts 24 hours, which is 1440 minutes.
    EXPECT_TRUE(std::regex_match(list.out, std::regex(uuid + "  ab\xEF\xBF\xBD"
                                                             "c  (1440m 0s|1439m 59s)\n")))
        << list.out;
}

TEST_F(WithApp, ALeaseNameCannotForgeALineOfTheTextReport) {
    // Imitates the layout of a listed lease: identifier, two spaces, name, two spaces, time.
    // Printed raw after the newline in the name, it would look like a second lease.
    const std::string forged = "L0  forged  1m 0s";
    ProgramResult acquired = orvantactl({"lease", "acquire", "--name", "x\n" + forged + "\x1b[2J"});
    ASSERT_TRUE(std::regex_match(acquired.out, std::regex(uuid + "\n"))) << acquired.err;
    ProgramResult list = orvantactl({"lease", "list"});
    // Four backslashes in the source are two in the regex and match one in the output, so the
    // newline and the escape byte must appear as the visible text \n and \x1b. The only real
    // newline is the one that ends the report.
    EXPECT_TRUE(std::regex_match(
        list.out, std::regex(uuid + "  x\\\\n" + forged + "\\\\x1b\\[2J  (1440m 0s|1439m 59s)\n")))
        << list.out;
    ProgramResult json = orvantactl({"lease", "list", "--json"});
    EXPECT_NE(json.out.find("\"name\": \"x\\n" + forged + "\\u001b[2J\""), std::string::npos)
        << json.out;
}

TEST_F(WithApp, RunEndsWithTheCommandsStatusAfterReleasing) {
    ProgramResult result = orvantactl({"run", "--", "sh", "-c", "exit 3"});
    EXPECT_EQ(result.out, "");
    // The app finds no bus here, and the person is told so before the command runs.
    EXPECT_EQ(result.err, noSystemBusWarning);
    EXPECT_EQ(result.status, 3);
    expectNoLeases();
}

TEST_F(WithApp, RunHoldsItsLeaseWhileTheCommandRuns) {
    // The inner shell expands ORVANTACTL and lists the leases while the outer tool is still
    // waiting for it, so the listing shows the lease of its own run. 2h reads as 120 minutes.
    ProgramResult result = orvantactl({"run", "--name", "nightly", "--ttl", "2h", "--", "sh", "-c",
                                       "\"$ORVANTACTL\" lease list"});
    EXPECT_TRUE(std::regex_match(result.out, std::regex(uuid + "  nightly  (120m 0s|119m 59s)\n")))
        << result.out;
    EXPECT_EQ(result.status, 0);
    // The JSON has one key a line and grep -c counts lines, so 1 means one lease with an owner. A
    // lease left behind by the first run would be counted too.
    ProgramResult owner = orvantactl(
        {"run", "--", "sh", "-c", "\"$ORVANTACTL\" lease list --json | grep -c ownerProcess"});
    EXPECT_EQ(owner.out, "1\n");
    expectNoLeases();
}

TEST_F(WithApp, RequestsAndRunWorkWhenStartedWithChildSignalsIgnored) {
    // Starts the tool through the launcher, which gets the tool's path and words as its arguments.
    // An ignored SIGCHLD stays ignored across exec, and the kernel then discards the exit status
    // of children, so a tool that left it so could not report how its command ended. HOME leads to
    // the same app.
    auto ignoring = [&](const std::vector<std::string>& words) {
        std::vector<std::string> args{CLI_SIGCHLD_IGNORED, binPath("orvantactl")};
        args.insert(args.end(), words.begin(), words.end());
        ProgramOptions options;
        options.env["HOME"] = app.home().string();
        return runProgram(CLI_SIGCHLD_IGNORED, args, options);
    };
    // The launcher does leave it ignored: SIGCHLD is bit 16 of the ignored mask.
    ProgramResult mask =
        runProgram(CLI_SIGCHLD_IGNORED, {CLI_SIGCHLD_IGNORED, "/bin/sed", "-n",
                                         "s/^SigIgn:[[:space:]]*//p", "/proc/self/status"});
    ASSERT_EQ(mask.status, 0) << mask.err;
    // Signal n is bit n-1 of the mask. The text is hexadecimal without a prefix, so the base must
    // be given.
    ASSERT_TRUE(std::stoull(mask.out, nullptr, 16) & (1ull << (SIGCHLD - 1))) << mask.out;

    ProgramResult acquired = ignoring({"lease", "acquire", "--name", "backup"});
    ASSERT_TRUE(std::regex_match(acquired.out, std::regex(uuid + "\n"))) << acquired.err;
    EXPECT_EQ(acquired.status, 0);
    ProgramResult released = ignoring({"lease", "release", acquired.out.substr(0, 36)});
    EXPECT_EQ(released.out, "Wake lease released.\n");
    EXPECT_EQ(released.err, "");
    EXPECT_EQ(released.status, 0);

    ProgramResult ran = ignoring({"run", "--", "sh", "-c", "echo ran; exit 3"});
    EXPECT_EQ(ran.out, "ran\n");
    EXPECT_EQ(ran.err, noSystemBusWarning);
    EXPECT_EQ(ran.status, 3);
    expectNoLeases();
}

TEST_F(WithApp, ACommandEndedBySignalGives128PlusTheSignal) {
    // The shell sends the signal to itself through $$. The statuses are 128+9=137, 128+2=130 and
    // 128+15=143. Only the first pair names its type; the others take it from there.
    for (auto [signal, status] : {std::pair{9, 137}, {2, 130}, {15, 143}}) {
        ProgramResult result =
            orvantactl({"run", "--", "sh", "-c", "kill -" + std::to_string(signal) + " $$"});
        EXPECT_EQ(result.status, status) << signal;
        EXPECT_EQ(result.err, noSystemBusWarning);
        expectNoLeases();
    }
}

TEST_F(WithApp, ACommandThatEnvCannotFindGives127AndIsReleased) {
    // The warning comes before the message of env, so the lease was already requested when the
    // lookup failed, and it must still be released.
    ProgramResult result = orvantactl({"run", "--", "no-such-command-anywhere", "x"});
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              noSystemBusWarning +
                  "/usr/bin/env: 'no-such-command-anywhere': No such file or directory\n");
    EXPECT_EQ(result.status, 127);
    expectNoLeases();
}

TEST_F(WithApp, ACommandThatEnvFindsButCannotRunGives126AndIsReleased) {
    std::filesystem::create_directory(app.home() / "bin");
    std::ofstream(app.home() / "bin" / "tool") << "#!/bin/sh\n";
    // Replaces the mode with read and write for the owner. With no execute bit at all, even root
    // cannot run the file.
    std::filesystem::permissions(app.home() / "bin" / "tool",
                                 std::filesystem::perms::owner_read |
                                     std::filesystem::perms::owner_write);
    // The new directory goes first, but the search goes on after a refused file, so a program
    // called tool in a later directory would run instead.
    searchPath = (app.home() / "bin").string() + ":/usr/bin:/bin";
    ProgramResult result = orvantactl({"run", "--", "tool"});
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, noSystemBusWarning + "/usr/bin/env: 'tool': Permission denied\n");
    EXPECT_EQ(result.status, 126);
    expectNoLeases();
}

TEST_F(WithApp, WordsAfterTheSeparatorReachTheCommandUnchanged) {
    // printf repeats its format for each argument, so every word shows in its own brackets and the
    // empty one as []. Only the first -- belongs to the tool; the second is passed on.
    ProgramResult result = orvantactl({"run", "--name", "n", "--", "printf", "[%s]", "--name", "x",
                                       "--", "--ttl", "", "a b", "\xC3\xA9"});
    EXPECT_EQ(result.out, "[--name][x][--][--ttl][][a b][\xC3\xA9]");
    EXPECT_EQ(result.status, 0);
}

TEST_F(WithApp, TheCommandUsesTheToolsStandardStreams) {
    // Calls runProgram directly, because the fixture's helper has no way to give the tool input.
    std::vector<std::string> args{"orvantactl", "run", "--", "sh", "-c", "cat; echo oops >&2"};
    ProgramOptions options = app.options();
    options.input = "piped text\n";
    ProgramResult result = runProgram(binPath("orvantactl"), args, options);
    EXPECT_EQ(result.out, "piped text\n");
    EXPECT_EQ(result.err, noSystemBusWarning + "oops\n");
    EXPECT_EQ(result.status, 0);
}

} // namespace
} // namespace orvanta::test
