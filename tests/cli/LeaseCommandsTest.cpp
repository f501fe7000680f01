/*
 * Runs the status and lease commands through run() over a fresh FakeTool per case and checks what
 * reaches the reports, the channel and the two sinks. The reporting commands must only pass on
 * their JSON flag, while acquire and release must send a request and print part of the receipt.
 * Answers and warnings are set on the substitutes before run() is called.
 */
#include "Fakes.h"
#include "cli/Dispatcher.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace orvanta::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Request = FakeChannel::Request;

TEST(ReportCommands, HandTheJsonFlagToTheReportsAndSendNothing) {
    struct Case {
        std::vector<std::string> arguments;
        std::string call;
    };
    for (const Case& entry : std::vector<Case>{{{"status"}, "status"},
                                               {{"status", "--json"}, "status json"},
                                               {{"lease", "list"}, "leases"},
                                               {{"lease", "list", "--json"}, "leases json"}}) {
        FakeTool tool;
        EXPECT_EQ(run(entry.arguments, tool.services), 0);
        EXPECT_THAT(tool.reports.calls, ElementsAre(entry.call));
        EXPECT_THAT(tool.channel.requestsSent, IsEmpty());
    }
}

// The request holds the name first and the time to live in seconds second, even when --ttl was
// typed first.
TEST(LeaseAcquire, SendsNameThenTimeToLive) {
    struct Case {
        std::vector<std::string> options;
        std::vector<QueryItem> query;
    };
    std::string combining;
    // Eighty rounds make 240 bytes but 80 visible characters, so this name passes only if the
    // limit counts characters rather than bytes or code points.
    for (int i = 0; i < 80; ++i) {
        combining += "e\xCC\x81"; // e + COMBINING ACUTE ACCENT: one character, three bytes
    }
    // Without --ttl the request carries 86400. Units ignore case (2H is 7200), a number without a
    // unit is seconds, and the last of repeated options wins. In the final case "--ttl" is taken
    // as the name, not as an option.
    std::vector<Case> cases{
        {{"--name", "backup"}, {{"name", "backup"}, {"ttl", "86400"}}},
        {{"--ttl", "2H", "--name", "a", "--name", "b"}, {{"name", "b"}, {"ttl", "7200"}}},
        {{"--name", "a", "--ttl", "90m", "--ttl", "60"}, {{"name", "a"}, {"ttl", "60"}}},
        {{"--name", std::string(80, 'x')}, {{"name", std::string(80, 'x')}, {"ttl", "86400"}}},
        {{"--name", combining}, {{"name", combining}, {"ttl", "86400"}}},
        {{"--name", "--ttl"}, {{"name", "--ttl"}, {"ttl", "86400"}}},
    };
    for (const Case& entry : cases) {
        FakeTool tool;
        std::vector<std::string> arguments{"lease", "acquire"};
        arguments.insert(arguments.end(), entry.options.begin(), entry.options.end());
        EXPECT_EQ(run(arguments, tool.services), 0);
        EXPECT_THAT(tool.channel.requestsSent, ElementsAre(Request{"lease-acquire", entry.query}));
    }
}

// The lease's value is preferred so that a caller can capture it; the message is printed only when
// the receipt has no value.
TEST(LeaseAcquire, PrintsTheValueWhenPresentElseTheMessage) {
    FakeTool withValue;
    withValue.channel.answers.push_back(FakeChannel::receipt("Lease acquired.", "L-7"));
    run({"lease", "acquire", "--name", "a"}, withValue.services);
    EXPECT_EQ(withValue.out.text, "L-7\n");

    FakeTool withoutValue;
    withoutValue.channel.answers.push_back(FakeChannel::receipt("Lease acquired."));
    run({"lease", "acquire", "--name", "a"}, withoutValue.services);
    EXPECT_EQ(withoutValue.out.text, "Lease acquired.\n");
}

// A warning must not disturb the result: the status stays 0 and standard output holds only the
// value, with the warning kept to the error sink.
TEST(LeaseAcquire, WarnsOnStandardErrorWhenTheMachineIsNotKeptAwake) {
    for (const std::optional<std::string>& warning :
         {std::optional<std::string>("the machine may still sleep: refused"),
          std::optional<std::string>()}) {
        FakeTool tool;
        tool.reports.warning = warning;
        tool.channel.answers.push_back(FakeChannel::receipt("Lease acquired.", "L-7"));
        EXPECT_EQ(run({"lease", "acquire", "--name", "a"}, tool.services), 0);
        EXPECT_EQ(tool.out.text, "L-7\n");
        EXPECT_EQ(tool.err.text, warning ? "orvantactl: warning: " + *warning + "\n" : "");
    }
}

TEST(LeaseRelease, PrintsTheMessage) {
    FakeTool tool;
    // Unlike acquire, release prints the message even though the receipt has a value.
    tool.channel.answers.push_back(FakeChannel::receipt("Lease released.", "ignored"));
    EXPECT_EQ(run({"lease", "release", "L-7"}, tool.services), 0);
    EXPECT_EQ(tool.out.text, "Lease released.\n");
}

} // namespace
} // namespace orvanta::test
