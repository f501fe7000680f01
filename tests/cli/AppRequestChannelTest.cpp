#include "cli/AppRequestChannel.h"

#include "Fakes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace orvanta::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ProgramRun = FakeLauncher::Run;

// Contains upper-case letters, so a lower-cased copy differs from it; the test of non-matching
// receipts relies on that.
const std::string requestID = "6B29FC40-CA47-4067-B31D-00DD010662DA";

// The message and the extra text are pasted in unescaped, so they must be valid JSON as they
// stand, and extra brings its own leading comma.
std::string receiptJson(const std::string& id, bool success, const std::string& message,
                        const std::string& extra = "") {
    return R"({"requestID": ")" + id + R"(", "success": )" + (success ? "true" : "false") +
           R"(, "message": ")" + message + "\"" + extra + "}";
}

std::string macOSOpener() {
    return "/usr/bin/open";
}

/// A channel over substitutes; the app "answers" when the opener runs, as `answer` says.
struct ChannelFixture : ::testing::Test {
    // These members must stay above channel: members are initialised in the order of their
    // declaration, and the channel is built from them.
    FakeLauncher launcher;
    FakeStore store;
    FakeClock clock{1000.0};
    // This path lies in no .app bundle, so the opener gets no -a option.
    std::optional<std::string> firstArgument = "/opt/orvanta/bin/orvantactl";
    AppRequestChannel channel{
        {launcher, store, clock, [] { return requestID; }, macOSOpener, firstArgument}};

    // The document is captured by value because the hook runs after this function has returned.
    // The default ChildTermination counts as a successful opener.
    void answerWhenOpened(std::string document) {
        launcher.onRun = [this, document](const std::string&, const std::vector<std::string>&) {
            store.setData("externalCommandReceipt", document);
            return ChildTermination{};
        };
    }
};

TEST_F(ChannelFixture, OpensTheUrlInTheBackgroundAndReturnsTheMatchingReceiptAtOnce) {
    answerWhenOpened(receiptJson(requestID, true, "Extended.", R"(, "value": "V")"));
    CommandReceipt receipt = channel.send("extend", {{"minutes", "30"}});
    EXPECT_EQ(receipt.requestID, requestID);
    EXPECT_TRUE(receipt.success);
    EXPECT_EQ(receipt.message, "Extended.");
    EXPECT_EQ(receipt.value, "V");
    EXPECT_THAT(
        launcher.programsRan,
        ElementsAre(ProgramRun{"/usr/bin/open",
                               {"-g", "orvanta://extend?request=" + requestID + "&minutes=30"}}));
    // The receipt is already stored at the first read, so the channel synchronises once and never
    // pauses.
    EXPECT_THAT(clock.pauses, IsEmpty());
    EXPECT_THAT(store.synchronizedDomains, ElementsAre("com.kestrova.orvanta"));
}

TEST_F(ChannelFixture, NamesTheEnclosingBundle) {
    // The tool's path is cut after Orvanta.app and passed with -a, so the URL goes to the bundle
    // that holds the tool and not to whichever app is registered for the scheme.
    AppRequestChannel bundled{{launcher, store, clock, [] { return requestID; }, macOSOpener,
                               "/Applications/Orvanta.app/Contents/MacOS/orvantactl"}};
    answerWhenOpened(receiptJson(requestID, true, "Stopped."));
    bundled.send("stop", {});
    EXPECT_THAT(launcher.programsRan,
                ElementsAre(ProgramRun{"/usr/bin/open",
                                       {"-g", "-a", "/Applications/Orvanta.app",
                                        "orvanta://stop?request=" + requestID}}));
}

// None of the first four values may end the wait or raise an error: another request's receipt, the
// right one stored as a string, broken JSON, and the right identifier in lower case. Identifiers
// are thus compared case-sensitively.
TEST_F(ChannelFixture, IgnoresOtherValuesUntilTheMatchingReceiptAppears) {
    // Each read sees the next of these; the last one answers.
    std::vector<std::function<void()>> states{
        [&] { store.setData("externalCommandReceipt", receiptJson("OLD-REQUEST", true, "old")); },
        [&] { store.setString("externalCommandReceipt", receiptJson(requestID, true, "text")); },
        [&] { store.setData("externalCommandReceipt", "{broken"); },
        [&] {
            std::string lower = requestID;
            std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
            store.setData("externalCommandReceipt", receiptJson(lower, true, "lower"));
        },
        [&] { store.setData("externalCommandReceipt", receiptJson(requestID, true, "Mine.")); },
    };
    std::size_t reads = 0;
    // Each synchronisation puts the next state in place before the read that follows it. at()
    // throws if the channel reads a sixth time.
    store.onSynchronize = [&] { states.at(reads++)(); };
    EXPECT_EQ(channel.send("toggle", {}).message, "Mine.");
    EXPECT_EQ(reads, 5u);
    // Pauses fall between reads, so five reads make four pauses.
    EXPECT_THAT(clock.pauses, ElementsAre(0.05, 0.05, 0.05, 0.05));
}

TEST_F(ChannelFixture, TimesOutFiveSecondsAfterTheOpenerExitedWithoutReadingAfterTheDeadline) {
    // An earlier request's receipt stays in the store for the whole wait and must not be taken for
    // the answer.
    store.setData("externalCommandReceipt", receiptJson("EARLIER", true, "Earlier."));
    launcher.onRun = [this](auto&, auto&) {
        clock.advance(30); // the opener itself may take long; the deadline starts after it
        return ChildTermination{};
    };
    try {
        channel.send("stop", {});
        // Without this, a send that returned normally would let the test pass.
        FAIL() << "answered";
    } catch (const CLIError& error) {
        EXPECT_EQ(error.errorCase(), CLIError::Case::timeout);
    }
    // Reads at 0, 0.05, ..., 4.95 seconds: the pause that reaches 5.0 ends the wait.
    EXPECT_EQ(store.synchronizedDomains.size(), 100u);
    EXPECT_EQ(clock.pauses.size(), 100u);
    // 1000 at the start, 30 for the opener and 5 of waiting.
    EXPECT_EQ(clock.now(), 1035.0);
}

TEST_F(ChannelFixture, AReceiptArrivingJustBeforeTheDeadlineCounts) {
    std::size_t reads = 0;
    store.onSynchronize = [&] {
        // The hundredth read is the last one, 4.95 seconds into the wait.
        if (++reads == 100) {
            store.setData("externalCommandReceipt", receiptJson(requestID, true, "Late."));
        }
    };
    EXPECT_EQ(channel.send("stop", {}).message, "Late.");
}

// A failed receipt becomes an exception even when it carries a value, and the app's message is
// kept word for word.
TEST_F(ChannelFixture, AFailedReceiptFailsWithTheAppsMessage) {
    answerWhenOpened(receiptJson(requestID, false, "No session to extend.", R"(, "value": "V")"));
    try {
        channel.send("extend", {{"minutes", "5"}});
        FAIL() << "succeeded";
    } catch (const CLIError& error) {
        EXPECT_EQ(error.errorCase(), CLIError::Case::commandFailed);
        EXPECT_EQ(error.description(), "No session to extend.");
    }
}

TEST_F(ChannelFixture, ASuccessfulReceiptWithoutValueIsReturned) {
    answerWhenOpened(receiptJson(requestID, true, "Acquired."));
    EXPECT_EQ(channel.send("lease-acquire", {{"name", "n"}}).value, std::nullopt);
}

TEST_F(ChannelFixture, AnOpenerThatFailsIsALaunchFailureAndNothingIsRead) {
    for (ChildTermination opened : {ChildTermination{false, 1, 0}, ChildTermination{true, 0, 9}}) {
        // The store lives through both rounds, so a read in the first would otherwise be counted
        // again in the second.
        store.synchronizedDomains.clear();
        launcher.onRun = [opened](auto&, auto&) { return opened; };
        try {
            channel.send("stop", {});
            FAIL() << "succeeded";
        } catch (const CLIError& error) {
            EXPECT_EQ(error.errorCase(), CLIError::Case::launchFailed);
        }
        EXPECT_THAT(store.synchronizedDomains, IsEmpty());
    }
}

// The launcher's own exception is not turned into a CLIError, so callers of send must expect both
// kinds.
TEST_F(ChannelFixture, AnOpenerThatCannotStartPassesThePlatformErrorUp) {
    launcher.onRun = [](auto&, auto&) -> ChildTermination {
        throw std::system_error(ENOENT, std::generic_category(), "cannot start /usr/bin/open");
    };
    EXPECT_THROW(channel.send("stop", {}), std::system_error);
    EXPECT_THAT(store.synchronizedDomains, IsEmpty());
}

// A blank cannot stand in a URL's host, and this is noticed before the launcher is used.
TEST_F(ChannelFixture, AHostThatCannotFormAUrlStartsNothing) {
    try {
        channel.send("bad host", {});
        FAIL() << "succeeded";
    } catch (const CLIError& error) {
        EXPECT_EQ(error.errorCase(), CLIError::Case::launchFailed);
    }
    EXPECT_THAT(launcher.programsRan, IsEmpty());
}

TEST_F(ChannelFixture, MakesAFreshIdentifierForEachRequest) {
    int made = 0;
    AppRequestChannel counting{{launcher, store, clock,
                                [&made] { return "ID-" + std::to_string(++made); }, macOSOpener,
                                std::nullopt}};
    launcher.onRun = [this](auto&, const std::vector<std::string>& arguments) {
        std::string id = arguments.back().substr(arguments.back().find('=') + 1);
        store.setData("externalCommandReceipt", receiptJson(id, true, id));
        return ChildTermination{};
    };
    EXPECT_EQ(counting.send("stop", {}).message, "ID-1");
    EXPECT_EQ(counting.send("stop", {}).message, "ID-2");
}

TEST_F(ChannelFixture, TellsTheAppOnceItHasTheReceiptWhateverItSays) {
    std::vector<std::string> told;
    // The last value is a callback that receives the identifier once the matching receipt has been
    // read; the other channels here leave it out.
    AppRequestChannel telling{{launcher, store, clock, [] { return requestID; }, macOSOpener,
                               firstArgument, [&](const std::string& id) { told.push_back(id); }}};
    answerWhenOpened(receiptJson(requestID, true, "Stopped."));
    telling.send("stop", {});
    EXPECT_THAT(told, ElementsAre(requestID));

    answerWhenOpened(receiptJson(requestID, false, "No session to extend."));
    // The callback has run by the time the exception leaves send.
    EXPECT_THROW(telling.send("extend", {{"minutes", "5"}}), CLIError);
    EXPECT_THAT(told, ElementsAre(requestID, requestID)) << "a failed receipt was read too";

    told.clear();
    store.setData("externalCommandReceipt", receiptJson("EARLIER", true, "Earlier."));
    // Replaces the answering hook, so only the earlier receipt remains and the wait runs out.
    launcher.onRun = [](auto&, auto&) { return ChildTermination{}; };
    EXPECT_THROW(telling.send("stop", {}), CLIError);
    EXPECT_THAT(told, IsEmpty()) << "a tool that gave up has read nothing";
}

} // namespace
} // namespace orvanta::test
