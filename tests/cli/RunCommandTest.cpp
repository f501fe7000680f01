/*
 * Exercises the run command against the fakes in FakeTool. A run sends lease-acquire, takes the
 * lease identifier from the receipt, starts the command through /usr/bin/env, then sends
 * lease-release with that identifier and returns a status made from how the child ended. Tests
 * script the channel's answers in the order the requests go out, put checks that must hold while
 * the child runs into launcher.onRun, and read requestsSent and programsRan afterwards.
 */
#include "cli/RunCommand.h"

#include "Fakes.h"
#include "cli/Dispatcher.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace orvanta::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Request = FakeChannel::Request;
using ProgramRun = FakeLauncher::Run;

// run expects its own name as the first word, so it is put in front of the words under test.
std::vector<std::string> runLine(std::vector<std::string> words) {
    words.insert(words.begin(), "run");
    return words;
}

TEST(Run, AcquiresRunsTheCommandThroughEnvThenReleases) {
    struct Case {
        std::vector<std::string> words;
        std::vector<QueryItem> acquire;
        std::vector<std::string> command;
    };
    // With no --ttl the lease asks for 86400 seconds, a day; "2h" becomes 7200 and "1h" 3600. With
    // no --name the command's last path component is used, and of two --name options the later
    // wins. The pid item is sent in each row although no word asks for it.
    std::vector<Case> cases{
        {{"--", "make", "-j", "4"},
         {{"name", "make"}, {"ttl", "86400"}, {"pid", "4242"}},
         {"make", "-j", "4"}},
        {{"--name", "nightly", "--ttl", "2h", "--", "rsync", "-a", "src", "dst"},
         {{"name", "nightly"}, {"ttl", "7200"}, {"pid", "4242"}},
         {"rsync", "-a", "src", "dst"}},
        // Words after the separator belong to the command, options and a second "--" too.
        {{"--", "/usr/bin/rsync", "--name", "x", "--", "--ttl"},
         {{"name", "rsync"}, {"ttl", "86400"}, {"pid", "4242"}},
         {"/usr/bin/rsync", "--name", "x", "--", "--ttl"}},
        {{"--ttl", "1h", "--name", "a", "--name", "b", "--", "./build.sh"},
         {{"name", "b"}, {"ttl", "3600"}, {"pid", "4242"}},
         {"./build.sh"}},
    };
    for (const Case& entry : cases) {
        FakeTool tool;
        tool.channel.answers.push_back(FakeChannel::receipt("Lease acquired.", "L-1"));
        tool.launcher.onRun = [&](const std::string&, const std::vector<std::string>&) {
            // The lease is held while the command runs, and released only afterwards.
            EXPECT_EQ(tool.channel.requestsSent.size(), 1u);
            // A default termination is a normal exit with status 0, which is the status run
            // returns below.
            return ChildTermination{};
        };
        EXPECT_EQ(run(runLine(entry.words), tool.services), 0);
        EXPECT_THAT(tool.channel.requestsSent,
                    ElementsAre(Request{"lease-acquire", entry.acquire},
                                Request{"lease-release", {{"id", "L-1"}}}));
        EXPECT_THAT(tool.launcher.programsRan,
                    ElementsAre(ProgramRun{"/usr/bin/env", entry.command}));
        // The receipt's message "Lease acquired." is not printed, so the tool adds nothing of its
        // own to standard output.
        EXPECT_EQ(tool.out.text, "");
    }
}

TEST(Run, WarnsBeforeTheCommandRunsWhenTheMachineIsNotKeptAwake) {
    FakeTool tool;
    tool.reports.warning = "the machine may still sleep: refused";
    tool.channel.answers.push_back(FakeChannel::receipt("Lease acquired.", "L-1"));
    tool.launcher.onRun = [&](const std::string&, const std::vector<std::string>&) {
        // Checked from inside the child's run: the warning has to be written before the command
        // starts. The same comparison after the run shows that nothing is added later.
        EXPECT_EQ(tool.err.text, "orvantactl: warning: the machine may still sleep: refused\n");
        return ChildTermination{false, 3, 0};
    };
    EXPECT_EQ(run(runLine({"--", "make"}), tool.services), 3);
    EXPECT_EQ(tool.out.text, "");
    EXPECT_EQ(tool.err.text, "orvantactl: warning: the machine may still sleep: refused\n");
    EXPECT_EQ(tool.launcher.programsRan.size(), 1u);
}

TEST(Run, EndsWithTheChildStatusOr128PlusItsSignal) {
    struct Case {
        // In order: whether a signal ended the child, its exit status, the signal's number. {true,
        // 0, 9} gives 128 + 9 = 137, while {false, 127, 0} passes 127 through, the status env uses
        // for a command it cannot find.
        ChildTermination termination;
        int status;
    };
    for (const Case& entry : std::vector<Case>{{{false, 3, 0}, 3},
                                               {{false, 127, 0}, 127},
                                               {{true, 0, 9}, 137},
                                               {{true, 0, 2}, 130},
                                               {{true, 0, 15}, 143}}) {
        FakeTool tool;
        tool.channel.answers.push_back(FakeChannel::receipt("", "L-1"));
        tool.launcher.onRun = [&](auto&, auto&) { return entry.termination; };
        EXPECT_EQ(run(runLine({"--", "sh"}), tool.services), entry.status);
        // Acquire and release: a child ended by a signal has its lease released too.
        EXPECT_EQ(tool.channel.requestsSent.size(), 2u);
    }
}

TEST(Run, IgnoresEveryFailureOfTheRelease) {
    // The last answer throws a std::runtime_error, not a CLIError, so ignoring the tool's own
    // error type alone would not be enough. In each case the child's status 5 must come through.
    for (FakeChannel::Answer releaseAnswer :
         {FakeChannel::failure(CLIError::timeout()), FakeChannel::failure(CLIError::launchFailed()),
          FakeChannel::failure(CLIError::commandFailed("Unknown lease.")),
          FakeChannel::Answer([]() -> CommandReceipt { throw std::runtime_error("no opener"); })}) {
        FakeTool tool;
        tool.channel.answers = {FakeChannel::receipt("", "L-1"), releaseAnswer};
        tool.launcher.onRun = [](auto&, auto&) { return ChildTermination{false, 5, 0}; };
        EXPECT_EQ(run(runLine({"--", "false"}), tool.services), 5);
        EXPECT_EQ(tool.out.text, "");
    }
}

TEST(Run, WithoutLeaseIdentifierFailsAndStartsNothing) {
    FakeTool tool;
    tool.channel.answers.push_back(FakeChannel::receipt("Lease acquired."));
    try {
        run(runLine({"--", "make"}), tool.services);
        // Reached when run returns normally; without it a run that throws nothing would skip the
        // checks in the handler.
        FAIL() << "succeeded";
    } catch (const CLIError& error) {
        EXPECT_EQ(error.errorCase(), CLIError::Case::commandFailed);
        EXPECT_EQ(error.description(), "Orvanta returned no lease identifier.");
    }
    // Just the acquire: without an identifier there is no lease a release could name.
    EXPECT_EQ(tool.channel.requestsSent.size(), 1u);
    EXPECT_THAT(tool.launcher.programsRan, IsEmpty());
}

TEST(Run, AFailedAcquireStartsNothing) {
    FakeTool tool;
    tool.channel.answers.push_back(FakeChannel::failure(CLIError::timeout()));
    EXPECT_THROW(run(runLine({"--", "make"}), tool.services), CLIError);
    EXPECT_THAT(tool.launcher.programsRan, IsEmpty());
    EXPECT_EQ(tool.channel.requestsSent.size(), 1u);
}

TEST(Run, AStartFailureIsReleasedThenReported) {
    FakeTool tool;
    tool.channel.answers.push_back(FakeChannel::receipt("", "L-9"));
    // Stands for env itself failing to start, so there is no child status to return. The lease is
    // held by then, so it must be released before the error travels on, and the error stays a
    // std::system_error instead of becoming a CLIError.
    tool.launcher.onRun = [](auto&, auto&) -> ChildTermination {
        throw std::system_error(ENOENT, std::generic_category(), "cannot start /usr/bin/env");
    };
    EXPECT_THROW(run(runLine({"--", "make"}), tool.services), std::system_error);
    // Stops the test here if the release is missing, since the next line indexes the second
    // request.
    ASSERT_EQ(tool.channel.requestsSent.size(), 2u);
    EXPECT_EQ(tool.channel.requestsSent[1], (Request{"lease-release", {{"id", "L-9"}}}));
}

TEST(Run, DerivesTheNameFromTheLastPathComponent) {
    struct Case {
        std::string command, name;
    };
    // Trailing slashes are dropped before the last component is taken: "tools/deploy/" gives
    // "deploy" and "a//" gives "a". A path that is nothing but a slash stays "/", and an empty
    // command gives an empty name.
    for (const Case& entry : std::vector<Case>{{"make", "make"},
                                               {"/usr/bin/rsync", "rsync"},
                                               {"./build.sh", "build.sh"},
                                               {"tools/deploy/", "deploy"},
                                               {"a//", "a"},
                                               {"/", "/"},
                                               {"", ""}}) {
        EXPECT_EQ(derivedLeaseName(entry.command), entry.name) << entry.command;
    }
}

TEST(Run, ADerivedNameIsNotHeldToTheNameLimit) {
    FakeTool tool;
    std::string longName(200, 'n');
    tool.channel.answers.push_back(FakeChannel::receipt("", "L-1"));
    EXPECT_EQ(run(runLine({"--", "/opt/" + longName}), tool.services), 0);
    // The whole 200 characters reach the request; a derived name is neither refused nor shortened.
    EXPECT_EQ(tool.channel.requestsSent.at(0).query.at(0), (QueryItem{"name", longName}));
}

} // namespace
} // namespace orvanta::test
