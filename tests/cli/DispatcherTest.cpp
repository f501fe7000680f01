/*
 * Runs command lines through run() over the substitutes in Fakes.h and compares what comes back
 * with fixed expectations. Two parameterised suites carry most of the load: one lists command
 * lines that must be refused before anything happens, the other those that must turn into exactly
 * one request. Each test builds a fresh FakeTool, passes its services to run(), then reads what
 * the channel, reports, launcher and output sink recorded. The remaining tests pin the help
 * output, the passing on of failures from the app, the error wording, the exit statuses of
 * runEntry() and the shape of the usage text.
 */
#include "cli/Dispatcher.h"

#include "Fakes.h"
#include "cli/Usage.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace orvanta::test {
namespace {

using Request = FakeChannel::Request;

// The message has to bring its own two line feeds, which leave a blank line between it and the
// usage text.
std::string withUsage(const std::string& message) {
    return message + std::string(usage);
}

struct RefusedCase {
    std::vector<std::string> arguments;
    std::string description;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// RefusedCase. The brackets keep empty words and spaces visible in a failure: {"extend", " 5"}
// shows as [extend][ 5].
void PrintTo(const RefusedCase& refused, std::ostream* stream) {
    for (const auto& word : refused.arguments) {
        *stream << "[" << word << "]";
    }
}

class RefusedCommandLine : public ::testing::TestWithParam<RefusedCase> {};

// Checks that the whole command line is validated before any effect: a refusal must be a usage
// error with the exact text, and must leave no trace in any substitute.
TEST_P(RefusedCommandLine, FailsWithUsageAndSendsNothing) {
    FakeTool tool;
    try {
        run(GetParam().arguments, tool.services);
        // FAIL() records the failure and returns from the test, so the checks further down run
        // only after a CLIError was caught. An exception of another type is not caught here and
        // fails the test through GoogleTest.
        FAIL() << "accepted";
    } catch (const CLIError& error) {
        EXPECT_EQ(error.errorCase(), CLIError::Case::usage);
        EXPECT_EQ(error.description(), GetParam().description);
    }
    EXPECT_THAT(tool.channel.requestsSent, ::testing::IsEmpty());
    EXPECT_THAT(tool.launcher.programsRan, ::testing::IsEmpty());
    EXPECT_THAT(tool.reports.calls, ::testing::IsEmpty());
    EXPECT_EQ(tool.out.text, "");
}

// Expected where a refusal has no message of its own, as for no arguments at all or for {"stop",
// "now"}.
const std::string bare(usage);
// One text covers a missing value, 0, 1441, a fraction, a word and a twenty-digit number too large
// for 64 bits.
const std::string minutesMessage = withUsage("--minutes must be between 1 and 1440.\n\n");
const std::string extendMessage =
    withUsage("extend requires a value between 1 and 1440 minutes.\n\n");
const std::string nameMessage = withUsage("--name requires 1 to 80 characters.\n\n");
const std::string ttlMessage = withUsage("--ttl accepts 60s through 24h.\n\n");
// Expected when the options end without a "--". A "--" with nothing after it gets a different
// message.
const std::string separatorMessage = withUsage("run requires -- before the command.\n\n");
// Expected when --name does not appear at all. When it appears with no value, an empty one or 81
// characters, nameMessage is expected instead.
const std::string acquireNameMessage = withUsage("lease acquire requires --name.\n\n");

// An option takes the next word as its value whatever it looks like: in {"run", "--name", "--",
// "make"} the "--" becomes the name, so "make" is read as an option and refused as unknown. Words
// are matched with their case, which is why "START", "ON", "Work" and "--JSON" are here.
INSTANTIATE_TEST_SUITE_P(
    Dispatcher, RefusedCommandLine,
    ::testing::Values(
        RefusedCase{{}, bare}, RefusedCase{{"frob"}, withUsage("Unknown command: frob\n\n")},
        RefusedCase{{"START"}, withUsage("Unknown command: START\n\n")},
        RefusedCase{{""}, withUsage("Unknown command: \n\n")},
        RefusedCase{{"start", "-m", "5"}, withUsage("Unknown option: -m\n\n")},
        RefusedCase{{"start", "--minutes"}, minutesMessage},
        RefusedCase{{"start", "--minutes", "0"}, minutesMessage},
        RefusedCase{{"start", "--minutes", "1441"}, minutesMessage},
        RefusedCase{{"start", "--minutes", "1.5"}, minutesMessage},
        RefusedCase{{"start", "--minutes", "all"}, minutesMessage},
        RefusedCase{{"start", "--minutes", "99999999999999999999"}, minutesMessage},
        RefusedCase{{"start", "--profile", "Work"}, withUsage("Unknown profile.\n\n")},
        RefusedCase{{"start", "--profile"}, withUsage("Unknown profile.\n\n")},
        RefusedCase{{"start", "--display"}, withUsage("--display must be on or off.\n\n")},
        RefusedCase{{"start", "--display", "ON"}, withUsage("--display must be on or off.\n\n")},
        // The first failing check wins, from left to right.
        RefusedCase{{"start", "--profile", "x", "--minutes", "0"},
                    withUsage("Unknown profile.\n\n")},
        RefusedCase{{"start", "--minutes", "5", "stray"}, withUsage("Unknown option: stray\n\n")},
        RefusedCase{{"stop", "now"}, bare}, RefusedCase{{"toggle", "x"}, bare},
        RefusedCase{{"open", "x"}, bare}, RefusedCase{{"extend"}, extendMessage},
        RefusedCase{{"extend", "0"}, extendMessage}, RefusedCase{{"extend", "1441"}, extendMessage},
        RefusedCase{{"extend", "5", "6"}, extendMessage},
        RefusedCase{{"extend", "five"}, extendMessage},
        RefusedCase{{"extend", " 5"}, extendMessage}, RefusedCase{{"extend", "+-5"}, extendMessage},
        RefusedCase{{"status", "--json", "--json"}, bare}, RefusedCase{{"status", "json"}, bare},
        RefusedCase{{"status", "--JSON"}, bare}, RefusedCase{{"lease"}, bare},
        RefusedCase{{"lease", "renew"}, withUsage("Unknown lease action: renew\n\n")},
        RefusedCase{{"lease", "acquire"}, acquireNameMessage},
        RefusedCase{{"lease", "acquire", "--ttl", "1h"}, acquireNameMessage},
        RefusedCase{{"lease", "acquire", "--ttl", "1h", "--name"}, nameMessage},
        RefusedCase{{"lease", "acquire", "--name", ""}, nameMessage},
        RefusedCase{{"lease", "acquire", "--name", std::string(81, 'x')}, nameMessage},
        RefusedCase{{"lease", "acquire", "--name", "a", "--ttl", "30s"}, ttlMessage},
        RefusedCase{{"lease", "acquire", "--name", "a", "--ttl"}, ttlMessage},
        RefusedCase{{"lease", "acquire", "--name", "a", "-x"}, withUsage("Unknown option: -x\n\n")},
        RefusedCase{{"lease", "release"}, bare}, RefusedCase{{"lease", "release", "a", "b"}, bare},
        RefusedCase{{"lease", "list", "x"}, bare},
        RefusedCase{{"lease", "list", "--json", "--json"}, bare},
        RefusedCase{{"run"}, separatorMessage},
        RefusedCase{{"run", "--name", "build"}, separatorMessage},
        RefusedCase{{"run", "--ttl", "1h"}, separatorMessage},
        RefusedCase{{"run", "--"}, withUsage("run requires a command.\n\n")},
        RefusedCase{{"run", "make"}, withUsage("Unknown option: make\n\n")},
        RefusedCase{{"run", "--ttl", "30s", "--", "make"}, ttlMessage},
        RefusedCase{{"run", "--name", "--", "make"}, withUsage("Unknown option: make\n\n")},
        RefusedCase{{"run", "--name"}, nameMessage},
        RefusedCase{{"run", "--name", "", "--", "make"}, nameMessage},
        RefusedCase{{"run", "--ttl"}, ttlMessage}));

// The request is compared whole, so the order of its query items counts as well as their values.
struct SentCase {
    std::vector<std::string> arguments;
    Request request;
};

void PrintTo(const SentCase& sent, std::ostream* stream) {
    for (const auto& word : sent.arguments) {
        *stream << "[" << word << "]";
    }
}

class SentCommandLine : public ::testing::TestWithParam<SentCase> {};

// The queued receipt carries a value as well as a message, which proves that these commands print
// the message and leave the value out.
TEST_P(SentCommandLine, SendsOneRequestAndPrintsTheMessage) {
    FakeTool tool;
    // Must be queued before run(); with an empty queue FakeChannel answers "Done." and the output
    // check would fail.
    tool.channel.answers.push_back(FakeChannel::receipt("Session started.", "VALUE"));
    EXPECT_EQ(run(GetParam().arguments, tool.services), 0);
    EXPECT_THAT(tool.channel.requestsSent, ::testing::ElementsAre(GetParam().request));
    EXPECT_EQ(tool.out.text, "Session started.\n");
}

// Repeated or conflicting options are settled by the last one, so --minutes 90 followed by
// --indefinite sends 0, and the reverse order sends 90. No duration at all also sends 0. start
// forwards the text as typed ("030", "+30"), while extend sends the parsed number ("30" for both).
// Items go out as minutes, profile, display, whatever the order typed. An empty lease id is
// accepted and sent.
INSTANTIATE_TEST_SUITE_P(
    Dispatcher, SentCommandLine,
    ::testing::Values(
        SentCase{{"start"}, {"start", {{"minutes", "0"}}}},
        SentCase{{"start", "--minutes", "90", "--indefinite"}, {"start", {{"minutes", "0"}}}},
        SentCase{{"start", "--indefinite", "--minutes", "90"}, {"start", {{"minutes", "90"}}}},
        SentCase{{"start", "--minutes", "030"}, {"start", {{"minutes", "030"}}}},
        SentCase{{"start", "--minutes", "+30"}, {"start", {{"minutes", "+30"}}}},
        SentCase{{"start", "--minutes", "1"}, {"start", {{"minutes", "1"}}}},
        SentCase{{"start", "--minutes", "1440"}, {"start", {{"minutes", "1440"}}}},
        SentCase{{"start", "--display", "off", "--profile", "work", "--minutes", "30"},
                 {"start", {{"minutes", "30"}, {"profile", "work"}, {"display", "off"}}}},
        SentCase{{"start", "--profile", "custom", "--profile", "download"},
                 {"start", {{"minutes", "0"}, {"profile", "download"}}}},
        SentCase{{"stop"}, {"stop", {}}}, SentCase{{"toggle"}, {"toggle", {}}},
        SentCase{{"open"}, {"show", {}}},
        SentCase{{"extend", "+30"}, {"extend", {{"minutes", "30"}}}},
        SentCase{{"extend", "030"}, {"extend", {{"minutes", "30"}}}},
        SentCase{{"extend", "1440"}, {"extend", {{"minutes", "1440"}}}},
        SentCase{{"lease", "release", ""}, {"lease-release", {{"id", ""}}}},
        SentCase{{"lease", "release", "L-1"}, {"lease-release", {{"id", "L-1"}}}}));

TEST(Dispatcher, HelpWordsPrintTheUsageTextAndIgnoreTheRest) {
    // The first element spells out its type so that the element type of the list can be deduced;
    // the braced ones after it convert to that type.
    for (std::vector<std::string> arguments :
         {std::vector<std::string>{"help"}, {"--help"}, {"-h"}, {"help", "start", "--bogus"}}) {
        FakeTool tool;
        EXPECT_EQ(run(arguments, tool.services), 0);
        // The usage text has no final line feed, so the command has to add one.
        EXPECT_EQ(tool.out.text, std::string(usage) + "\n");
        EXPECT_THAT(tool.channel.requestsSent, ::testing::IsEmpty());
    }
}

// An error thrown by the channel must leave run() with its case and description unchanged, and
// nothing may reach standard output before it does.
TEST(Dispatcher, AppFailuresPassThroughAndPrintNothing) {
    for (CLIError error : {CLIError::commandFailed("No session is running."),
                           CLIError::launchFailed(), CLIError::timeout()}) {
        FakeTool tool;
        tool.channel.answers.push_back(FakeChannel::failure(error));
        try {
            run({"stop"}, tool.services);
            FAIL() << "succeeded";
        } catch (const CLIError& thrown) {
            EXPECT_EQ(thrown.errorCase(), error.errorCase());
            EXPECT_EQ(thrown.description(), error.description());
        }
        EXPECT_EQ(tool.out.text, "");
    }
}

TEST(CLIErrorTexts, AreTheFixedOnes) {
    EXPECT_EQ(CLIError::launchFailed().description(),
              "Orvanta could not be opened. Install and launch the app once, then try again.");
    EXPECT_EQ(CLIError::timeout().description(), "Orvanta did not answer within five seconds.");
    // what() gives the bare message; the "orvantactl: " prefix is expected only from runEntry().
    EXPECT_EQ(std::string(CLIError::commandFailed("Nope.").what()), "Nope.");
}

// The value returned by the body becomes the exit status. A CLIError gives 2 and another standard
// exception gives 1, each with a prefixed line on the error sink.
TEST(Entry, ReportsEachKindOfFailureAsOneWriteWithItsStatus) {
    struct Case {
        std::function<int()> body;
        int status;
        std::string err;
    };
    // The throwing lambdas declare "-> int" because their bodies return nothing; the deduced type
    // would be void, which std::function<int()> does not accept.
    std::vector<Case> cases{
        {[] { return 7; }, 7, ""},
        {[]() -> int { throw CLIError::timeout(); }, 2,
         "orvantactl: Orvanta did not answer within five seconds.\n"},
        {[]() -> int { throw bareUsageFailure(); }, 2, "orvantactl: " + bare + "\n"},
        {[]() -> int { throw std::runtime_error("disk on fire"); }, 1,
         "orvantactl: disk on fire\n"},
        {[]() -> int {
             // std::system_error joins the given text and the category's message for ENOENT with a
             // colon, which gives the second half of the expected line.
             throw std::system_error(ENOENT, std::generic_category(), "cannot start x");
         },
         1, "orvantactl: cannot start x: No such file or directory\n"},
    };
    for (const Case& entry : cases) {
        CollectingSink err;
        EXPECT_EQ(runEntry(entry.body, err), entry.status);
        EXPECT_EQ(err.text, entry.err);
        // Prefix, message and line feed must arrive in a single write, and a body that returns
        // normally must write nothing, not even an empty piece.
        EXPECT_EQ(err.writes, entry.err.empty() ? 0 : 1);
    }
}

TEST(Usage, HasThirteenLinesAndNoFinalLineFeed) {
    std::string text(usage);
    // Twelve line feeds separate thirteen lines, blank ones included, because the last line is not
    // terminated.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 12);
    EXPECT_TRUE(text.starts_with("Usage:\n  orvantactl start [--minutes 1...1440 | --indefinite] "
                                 "[--profile PROFILE] [--display on|off]\n"));
    EXPECT_TRUE(
        text.ends_with("  orvantactl open\n\nProfiles: custom, presentation, download, work"));
}

} // namespace
} // namespace orvanta::test
