/*
 * Drives the session and lease rules with plain numbers as the time and with a process check and
 * identifier source supplied by the tests, so deadlines and ended owners need no waiting and no
 * real processes. A command is applied at a given time and returns a receipt, and the resulting
 * state is then read as a session view or as the list of leases. Refreshing at a later time drops
 * what has ended and tells whether anything changed. The last test checks the JSON written from
 * such views, leases and receipts on its own, without the state.
 */
#include "standins/app/AppState.h"

#include "standins/app/AppDocuments.h"
#include "standins/app/ReceiptMessages.h"

#include <gtest/gtest.h>
#include <set>

namespace orvanta {
namespace {

// The two callbacks read the members above them each time they are called, so erasing a number
// from `running` is how a test ends a process. Identifiers count up from "ID-1" in each test,
// which lets the tests expect exact values.
class AppStateTest : public ::testing::Test {
protected:
    std::set<std::int32_t> running{100, 200};
    int identifiers = 0;
    AppState state{[this](std::int32_t pid) { return running.count(pid) > 0; },
                   [this] { return "ID-" + std::to_string(++identifiers); }};

    // Tests in which time plays no part leave it at 1000. Those about deadlines pass it
    // themselves.
    ReceiptContent apply(const AppCommand& command, double now = 1000) {
        return state.apply(command, now);
    }
};

TEST_F(AppStateTest, StartStopToggleAndTheirMessages) {
    auto receipt = apply(StartCommand{30, "work", true}, 1000);
    EXPECT_TRUE(receipt.success);
    EXPECT_EQ(receipt.message, "Keep-awake session started for 30 minutes.");
    auto session = state.session();
    EXPECT_TRUE(session.active && session.keepDisplayOn);
    EXPECT_FALSE(session.preventingSleep) << "only the sleep lock's holder can say so";
    EXPECT_FALSE(session.automatic);
    EXPECT_EQ(session.profile, "work");
    EXPECT_EQ(session.startedAt, 1000);
    // Minutes are turned into seconds on the same scale as the given time: 1000 + 30 * 60 = 2800.
    EXPECT_EQ(session.deadline, 1000 + 30 * 60);
    EXPECT_TRUE(state.manualSessionActive());

    // A start while a session is on replaces it and is no error. One minute also needs the
    // singular in the message.
    EXPECT_EQ(apply(StartCommand{1, "custom", false}).message,
              "Keep-awake session started for 1 minute.");
    EXPECT_EQ(apply(StopCommand{}).message, receipt::stopped);
    EXPECT_FALSE(state.session().active);
    // Stopping when nothing is on counts as a success with its own message, so a tool may stop
    // without asking first.
    receipt = apply(StopCommand{});
    EXPECT_TRUE(receipt.success);
    EXPECT_EQ(receipt.message, receipt::nothingToStop);

    // A toggle starts a session without a deadline when none is on, and ends the session that is
    // on.
    EXPECT_EQ(apply(ToggleCommand{}, 2000).message, receipt::startedIndefinitely);
    session = state.session();
    EXPECT_TRUE(session.active);
    EXPECT_EQ(session.profile, "custom");
    EXPECT_FALSE(session.deadline);
    EXPECT_EQ(apply(ToggleCommand{}).message, receipt::stopped);
    EXPECT_FALSE(state.manualSessionActive());
    EXPECT_EQ(apply(ShowCommand{}).message, receipt::shown);
}

TEST_F(AppStateTest, ExtendMovesTheDeadlineOfATimedSessionOnly) {
    auto receipt = apply(ExtendCommand{5});
    EXPECT_FALSE(receipt.success);
    EXPECT_EQ(receipt.message, receipt::noSessionToExtend);

    // Zero minutes mean a session without end, so there is no deadline that could be moved.
    apply(StartCommand{0, "custom", false});
    receipt = apply(ExtendCommand{5});
    EXPECT_FALSE(receipt.success);
    EXPECT_EQ(receipt.message, receipt::cannotExtendIndefinite);

    apply(StartCommand{10, "custom", false}, 1000);
    receipt = apply(ExtendCommand{15}, 1100);
    EXPECT_TRUE(receipt.success);
    EXPECT_EQ(receipt.message, "Keep-awake session extended by 15 minutes.");
    // The extension is added to the old deadline and not to the time of the request: 1000 + 600 +
    // 900 = 2500. Counted from the request at 1100 it would be only 2000.
    EXPECT_EQ(state.session().deadline, 1000 + 25 * 60);
}

TEST_F(AppStateTest, TimedSessionEndsAtItsDeadline) {
    apply(StartCommand{1, "custom", false}, 1000);
    // The deadline is 1000 + 60 = 1060 and belongs to the time after the session: at 1059.9
    // nothing changes, at exactly 1060 it is over. The return value reports the change.
    EXPECT_FALSE(state.refresh(1059.9));
    EXPECT_TRUE(state.manualSessionActive());
    EXPECT_TRUE(state.refresh(1060));
    EXPECT_FALSE(state.session().active);
    // A request after the deadline finds no session any more.
    apply(StartCommand{1, "custom", false}, 1000);
    // No refresh comes between the two requests, so applying a command must itself drop a session
    // that has run out before it looks for one.
    EXPECT_EQ(apply(ExtendCommand{5}, 1060).message, receipt::noSessionToExtend);
}

// The automatic session takes its reasons from the leases in the order they were acquired and its
// start from the first of them. It has no deadline of its own, although each lease has an expiry.
TEST_F(AppStateTest, LeasesMakeAnAutomaticSessionNamedAfterThemWhileNoManualOneIsOn) {
    auto receipt = apply(LeaseAcquireCommand{"backup", 600, std::nullopt}, 1000);
    EXPECT_TRUE(receipt.success);
    EXPECT_EQ(receipt.message, "Wake lease acquired for 600 seconds.");
    EXPECT_EQ(receipt.value, "ID-1");
    apply(LeaseAcquireCommand{"build", 60, 100}, 1010);

    auto session = state.session();
    EXPECT_TRUE(session.active && session.automatic);
    EXPECT_EQ(session.reasons, (std::vector<std::string>{"backup", "build"}));
    EXPECT_EQ(session.startedAt, 1000);
    EXPECT_FALSE(session.deadline);
    EXPECT_FALSE(state.manualSessionActive()) << "leases alone do not hold the closed-lid lease";

    // A manual session hides the leases but does not remove them: its view has no reasons, and
    // after the stop the automatic session is back.
    apply(StartCommand{5, "download", false}, 1020);
    session = state.session();
    EXPECT_FALSE(session.automatic);
    EXPECT_TRUE(session.reasons.empty());
    apply(StopCommand{}, 1030);
    EXPECT_TRUE(state.session().automatic);

    const auto& leases = state.leases();
    ASSERT_EQ(leases.size(), 2u);
    EXPECT_EQ(leases[1].id, "ID-2");
    EXPECT_EQ(leases[1].createdAt, 1010);
    // Counted from the lease's own time: 1010 + 60 = 1070.
    EXPECT_EQ(leases[1].expiresAt, 1070);
    EXPECT_EQ(leases[1].ownerProcessIdentifier, 100);
}

// Takes the leases away one at a time. "short" runs out at 1000 + 60, while the other two would
// last until 1600 and go only because their owners 100 and 200 are erased. With the last lease the
// automatic session ends as well.
TEST_F(AppStateTest, DropsLeasesThatRanOutOrWhoseOwnerEnded) {
    apply(LeaseAcquireCommand{"short", 60, std::nullopt}, 1000);
    apply(LeaseAcquireCommand{"owned", 600, 100}, 1000);
    apply(LeaseAcquireCommand{"other", 600, 200}, 1000);
    EXPECT_FALSE(state.refresh(1059));
    EXPECT_TRUE(state.refresh(1060)) << "a lease is over at its expiry";
    running.erase(100);
    EXPECT_TRUE(state.refresh(1061));
    ASSERT_EQ(state.leases().size(), 1u);
    EXPECT_EQ(state.leases()[0].name, "other");
    running.clear();
    EXPECT_TRUE(state.refresh(1062));
    EXPECT_FALSE(state.session().active);
}

TEST_F(AppStateTest, LeaseRequestsThatCannotBeCarriedOut) {
    // Process 300 is not in `running`, so the lease is refused and the receipt carries no
    // identifier.
    auto receipt = apply(LeaseAcquireCommand{"x", 60, 300});
    EXPECT_FALSE(receipt.success);
    EXPECT_EQ(receipt.message, receipt::ownerNotRunning);
    EXPECT_FALSE(receipt.value);

    receipt = apply(LeaseReleaseCommand{"ID-9"});
    EXPECT_FALSE(receipt.success);
    EXPECT_EQ(receipt.message, receipt::leaseNotFound);

    const auto id = *apply(LeaseAcquireCommand{"x", 60, std::nullopt}).value;
    EXPECT_EQ(apply(LeaseReleaseCommand{id}).message, receipt::leaseReleased);
    // A lease can be released once; after that its identifier is unknown.
    EXPECT_FALSE(apply(LeaseReleaseCommand{id}).success);

    // No lease is left at this point, so exactly the maximum fits. All are taken at the same time
    // with the same ttl, so none runs out while the list fills, and equal names are allowed. The
    // next one is refused.
    for (std::size_t i = 0; i < AppState::maximumLeases; ++i) {
        ASSERT_TRUE(apply(LeaseAcquireCommand{"x", 600, std::nullopt}).success);
    }
    receipt = apply(LeaseAcquireCommand{"x", 600, std::nullopt});
    EXPECT_FALSE(receipt.success);
    EXPECT_EQ(receipt.message, receipt::tooManyLeases);
}

// Compares whole strings, so the order of the fields is fixed as well as their values. An absent
// optional leaves out its key instead of writing null, while an empty list of reasons is still
// written.
TEST(AppDocuments, WriteTheDocumentedFieldsAndLeaveOutAbsentOnes) {
    SessionView idle{false, false, false, false, "custom", std::nullopt, std::nullopt, {}, {}};
    EXPECT_EQ(sessionStatusDocument(idle, 7),
              R"({"processIdentifier":7,"active":false,"preventingSleep":false,"automatic":false,)"
              R"("keepDisplayOn":false,"profile":"custom","reasons":[]})");
    // A start at 0.0 is a value and has to be written; only a missing one is left out. The byte
    // 0xff is not valid UTF-8 and is replaced by U+FFFD, whose bytes are ef bf bd, so a bad name
    // cannot make the document unreadable.
    SessionView timed{true, true, false, true, "work", 0.0, 1800.5, {"a", "b\xff"}, {}};
    EXPECT_EQ(sessionStatusDocument(timed, 7),
              R"({"processIdentifier":7,"active":true,"preventingSleep":true,"automatic":false,)"
              R"("keepDisplayOn":true,"profile":"work","startedAt":0.0,"deadline":1800.5,)"
              "\"reasons\":[\"a\",\"b\xef\xbf\xbd\"]}");

    SessionView paused{true, false, true, false, "custom", 5.0, std::nullopt, {"a"}, "No logind."};
    EXPECT_EQ(sessionStatusDocument(paused, 7),
              R"({"processIdentifier":7,"active":true,"preventingSleep":false,"automatic":true,)"
              R"("keepDisplayOn":false,"profile":"custom","startedAt":5.0,"reasons":["a"],)"
              R"("pauseReason":"No logind."})");

    EXPECT_EQ(wakeLeasesDocument({}), "[]");
    // Only the second lease has an owner, so the field appears in that entry alone.
    EXPECT_EQ(wakeLeasesDocument({{"L1", "n", 1.0, 61.0, std::nullopt}, {"L2", "m", 2.0, 62.0, 9}}),
              R"([{"id":"L1","name":"n","createdAt":1.0,"expiresAt":61.0},)"
              R"({"id":"L2","name":"m","createdAt":2.0,"expiresAt":62.0,)"
              R"("ownerProcessIdentifier":9}])");

    EXPECT_EQ(commandReceiptDocument("R", {true, "Done.", std::nullopt}),
              R"({"requestID":"R","success":true,"message":"Done."})");
    // The value is written whenever it is present, whether or not the command succeeded.
    EXPECT_EQ(commandReceiptDocument("R", {false, "No.", "V"}),
              R"({"requestID":"R","success":false,"message":"No.","value":"V"})");
}

} // namespace
} // namespace orvanta
