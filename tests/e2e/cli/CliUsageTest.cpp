// orvantactl run as a person would, for the command lines that it refuses before asking the
// app anything; no app runs, so nothing could answer a request that slipped through.
#include "tests/support/ProgramRun.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

namespace orvanta::test {
namespace {

// Has no final newline; the checks add it. The whole text is compared, so a change to the tool's
// usage must be made here too.
const std::string usageText =
    "Usage:\n"
    "  orvantactl start [--minutes 1...1440 | --indefinite] [--profile PROFILE] [--display "
    "on|off]\n"
    "  orvantactl stop\n"
    "  orvantactl toggle\n"
    "  orvantactl extend MINUTES\n"
    "  orvantactl status [--json]\n"
    "  orvantactl lease acquire --name NAME [--ttl 24h]\n"
    "  orvantactl lease release ID\n"
    "  orvantactl lease list [--json]\n"
    "  orvantactl run [--name NAME] [--ttl 24h] -- COMMAND [ARGUMENTS...]\n"
    "  orvantactl open\n"
    "\n"
    "Profiles: custom, presentation, download, work";

// HOME is the caller's temporary directory, so the tool does not look for an app in the home of
// whoever runs the tests.
ProgramResult orvantactl(const TempDir& home, const std::vector<std::string>& words) {
    std::vector<std::string> args{"orvantactl"};
    args.insert(args.end(), words.begin(), words.end());
    ProgramOptions options;
    options.env["HOME"] = home.path().string();
    return runProgram(binPath("orvantactl"), args, options);
}

// One refused command line. A message carries its own blank line, so the expected output is a
// plain concatenation.
struct UsageCase {
    std::vector<std::string> words;
    /// The message before the usage text; none for a bare usage failure.
    std::string message;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// UsageCase. The brackets keep empty words visible: run --name "" -- make prints as
// [run][--name][][--][make].
void PrintTo(const UsageCase& refused, std::ostream* stream) {
    for (const auto& word : refused.words) {
        *stream << "[" << word << "]";
    }
}

class UsageFailure : public ::testing::TestWithParam<UsageCase> {};

// For frob the expected text is "orvantactl: Unknown command: frob", a blank line and the usage.
// With an empty message the usage follows the prefix on the same line.
TEST_P(UsageFailure, PrintsTheMessageAndUsageOnStandardErrorWithStatus2) {
    TempDir home;
    ProgramResult result = orvantactl(home, GetParam().words);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "orvantactl: " + GetParam().message + usageText + "\n");
    EXPECT_EQ(result.status, 2);
}

// These messages are shared by the cases below, and each ends in the blank line that sets it apart
// from the usage text.
const std::string minutes = "--minutes must be between 1 and 1440.\n\n";
const std::string extend = "extend requires a value between 1 and 1440 minutes.\n\n";
const std::string name = "--name requires 1 to 80 characters.\n\n";
const std::string ttl = "--ttl accepts 60s through 24h.\n\n";
const std::string separator = "run requires -- before the command.\n\n";
const std::string acquireName = "lease acquire requires --name.\n\n";

// Numeric cases sit just outside the limits: 0 and 1441 minutes, 81 characters, 30s and 25h.
// Others fix which message wins. A final --name without a value gives the message on its length,
// not the one for a missing --name. In run --name -- make, the -- is taken as the name, so no
// separator is left and make is refused as an unknown option. A repeated --json is refused with
// the bare usage.
INSTANTIATE_TEST_SUITE_P(
    EveryCommand, UsageFailure,
    ::testing::Values(
        UsageCase{{}, ""}, UsageCase{{"frob"}, "Unknown command: frob\n\n"},
        UsageCase{{"START"}, "Unknown command: START\n\n"},
        UsageCase{{"start", "-m", "5"}, "Unknown option: -m\n\n"},
        UsageCase{{"start", "--minutes"}, minutes}, UsageCase{{"start", "--minutes", "0"}, minutes},
        UsageCase{{"start", "--minutes", "1441"}, minutes},
        UsageCase{{"start", "--minutes", "1.5"}, minutes},
        UsageCase{{"start", "--profile", "Work"}, "Unknown profile.\n\n"},
        UsageCase{{"start", "--profile"}, "Unknown profile.\n\n"},
        UsageCase{{"start", "--display"}, "--display must be on or off.\n\n"},
        UsageCase{{"start", "--display", "dim"}, "--display must be on or off.\n\n"},
        UsageCase{{"stop", "now"}, ""}, UsageCase{{"toggle", "now"}, ""},
        UsageCase{{"open", "now"}, ""}, UsageCase{{"extend"}, extend},
        UsageCase{{"extend", "0"}, extend}, UsageCase{{"extend", "1441"}, extend},
        UsageCase{{"extend", "5", "6"}, extend}, UsageCase{{"extend", "five"}, extend},
        UsageCase{{"status", "json"}, ""}, UsageCase{{"status", "--json", "--json"}, ""},
        UsageCase{{"lease"}, ""}, UsageCase{{"lease", "renew"}, "Unknown lease action: renew\n\n"},
        UsageCase{{"lease", "acquire"}, acquireName},
        UsageCase{{"lease", "acquire", "--ttl", "1h"}, acquireName},
        UsageCase{{"lease", "acquire", "--ttl", "1h", "--name"}, name},
        UsageCase{{"lease", "acquire", "--name", std::string(81, 'x')}, name},
        UsageCase{{"lease", "acquire", "--name", "a", "--ttl", "25h"}, ttl},
        UsageCase{{"lease", "acquire", "--name", "a", "--force"}, "Unknown option: --force\n\n"},
        UsageCase{{"lease", "release"}, ""}, UsageCase{{"lease", "release", "a", "b"}, ""},
        UsageCase{{"lease", "list", "--all"}, ""}, UsageCase{{"run"}, separator},
        UsageCase{{"run", "--name", "build"}, separator},
        UsageCase{{"run", "--ttl", "1h"}, separator},
        UsageCase{{"run", "--"}, "run requires a command.\n\n"},
        UsageCase{{"run", "make"}, "Unknown option: make\n\n"},
        UsageCase{{"run", "--ttl", "30s", "--", "make"}, ttl},
        UsageCase{{"run", "--name", "--", "make"}, "Unknown option: make\n\n"},
        UsageCase{{"run", "--name", "", "--", "make"}, name}));

TEST(Help, EachHelpWordPrintsTheUsageOnStandardOutput) {
    TempDir home;
    // The first element names its type so that the type of the list can be deduced. The last case
    // shows that words after help are not checked, not even an unknown option.
    for (std::vector<std::string> words :
         {std::vector<std::string>{"help"}, {"--help"}, {"-h"}, {"help", "stop", "--bogus"}}) {
        ProgramResult result = orvantactl(home, words);
        EXPECT_EQ(result.out, usageText + "\n");
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.status, 0);
    }
}

TEST(ReportsWithoutApp, SayThatNothingIsRunning) {
    TempDir home;
    struct Case {
        std::vector<std::string> words;
        std::string out;
    };
    // To a report, a missing app is an answer and not a failure: status 0 and nothing on standard
    // error. The JSON status shrinks to the one key appRunning, so a reader cannot count on the
    // others being there. The lease lists are simply empty.
    for (const Case& entry : std::vector<Case>{
             {{"status"}, "Orvanta is not running.\n"},
             {{"status", "--json"}, "{\n  \"appRunning\": false\n}\n"},
             {{"lease", "list"}, "No active wake leases.\n"},
             {{"lease", "list", "--json"}, "[]\n"},
         }) {
        ProgramResult result = orvantactl(home, entry.words);
        EXPECT_EQ(result.out, entry.out);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.status, 0);
    }
}

TEST(WithoutProc, HelpUsageFailuresAndReportsNeedNoProc) {
#ifdef __SANITIZE_ADDRESS__
    // Returns from the test at once; the rest is still compiled but does not run in such a build.
    GTEST_SKIP() << "built with AddressSanitizer, whose runtime in the tool reads /proc itself";
#endif
    // Only a request needs to find the opener, which is what reads /proc.
    ProgramResult listing =
        runProgram(CLI_WITHOUT_PROC, {CLI_WITHOUT_PROC, "/bin/ls", "-A", "/proc"});
    // The launcher gives 77 when it cannot set up the empty /proc. This has to be checked before
    // the assertions, or a machine that does not allow it would fail the test instead of skipping
    // it.
    if (listing.status == 77) {
        GTEST_SKIP() << "no mount namespace with an empty /proc here: " << listing.err;
    }
    // ls -A leaves out only . and .., so empty output proves that /proc has no entries. Without
    // this proof the cases below could pass with /proc still in place.
    ASSERT_EQ(listing.out, "");
    ASSERT_EQ(listing.status, 0) << listing.err;

    TempDir home;
    struct Case {
        std::vector<std::string> words;
        std::string out;
        std::string err;
        int status;
    };
    // One case for each kind of outcome that sends no request: help, an unknown command, a value
    // out of range and a report without an app. Here err is the complete text, so the prefix and
    // the usage are spelled out.
    for (const Case& entry : std::vector<Case>{
             {{"help"}, usageText + "\n", "", 0},
             {{"frob"}, "", "orvantactl: Unknown command: frob\n\n" + usageText + "\n", 2},
             {{"extend", "0"}, "", "orvantactl: " + extend + usageText + "\n", 2},
             {{"status"}, "Orvanta is not running.\n", "", 0},
         }) {
        // The launcher is the program that is started, and the tool's path and words are its
        // arguments. The orvantactl helper starts the tool directly and would leave /proc visible.
        std::vector<std::string> args{CLI_WITHOUT_PROC, binPath("orvantactl")};
        args.insert(args.end(), entry.words.begin(), entry.words.end());
        ProgramOptions options;
        options.env["HOME"] = home.path().string();
        ProgramResult result = runProgram(CLI_WITHOUT_PROC, args, options);
        // Adds the first word of the case to each failure below, up to the end of this pass.
        // front() needs at least one word, so a case with no words cannot be added here.
        SCOPED_TRACE(entry.words.front());
        EXPECT_EQ(result.out, entry.out);
        EXPECT_EQ(result.err, entry.err);
        EXPECT_EQ(result.status, entry.status);
    }
}

} // namespace
} // namespace orvanta::test
