// logind's side of the system's sleep inhibitor, against buses of the tests' own. A real logind
// runs in the system tests; the fake logind here shows what a real one cannot be made to show
// from outside: the moment between two locks, a logind that forgets a lock, one that never
// answers, and messages that arrive together.
#include "platform/inhibit/SleepInhibitor.h"

#include "platform/base/LocalSocketAddress.h"
#include "platform/inhibit/SleepLockReason.h"
#include "tests/platform/bus/FakeBusService.h"
#include "tests/platform/bus/PrivateBus.h"
#include "tests/support/RunLoopUntil.h"
#include "tests/support/TempDir.h"

#include <algorithm>
#include <asio/io_context.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace orvanta {
namespace {

using namespace std::chrono_literals;
using Calls = std::vector<std::string>;

/// Each test names the buses it gives the inhibitor; by default neither can be reached.
class SleepInhibitorTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directory(folder.path() / "system");
        std::filesystem::create_directory(folder.path() / "session");
        setenv("DBUS_SYSTEM_BUS_ADDRESS",
               ("unix:path=" + (folder.path() / "no-system-bus").string()).c_str(), 1);
        setenv("DBUS_SESSION_BUS_ADDRESS",
               ("unix:path=" + (folder.path() / "no-session-bus").string()).c_str(), 1);
    }

    /// A private bus standing in for the system bus.
    std::unique_ptr<test::PrivateBus> systemBus() {
        auto bus = std::make_unique<test::PrivateBus>(folder.path() / "system");
        setenv("DBUS_SYSTEM_BUS_ADDRESS", bus->address().c_str(), 1);
        return bus;
    }

    std::unique_ptr<SleepInhibitor> makeInhibitor() {
        // Long enough for a loaded machine; the backoff outlasts every test.
        return makeSystemSleepInhibitor(
            context, [this] { ++changes; }, InhibitorTiming{2000ms, 600000ms});
    }

    bool settlesTo(SleepInhibitor& inhibitor, bool preventing, const std::string& reason = "") {
        return test::runLoopUntil(context, [&] {
            return inhibitor.preventingSleep() == preventing && inhibitor.pauseReason() == reason;
        });
    }

    /// Runs the loop a little, for what must not happen.
    void runLoop(std::chrono::milliseconds time = 100ms) {
        context.restart();
        context.run_for(time);
    }

    static KeepAwake awake(const std::string& why) { return KeepAwake{why, false}; }

    test::TempDir folder;
    asio::io_context context;
    int changes = 0;
};

TEST_F(SleepInhibitorTest, WithoutASystemBusTheLockIsNotHeldAndSaysWhy) {
    auto inhibitor = makeInhibitor();
    inhibitor->want(awake("Orvanta: default profile"));
    EXPECT_TRUE(settlesTo(*inhibitor, false, std::string(sleepLockReason::busUnreachable)));
    // Asked again, it tries again and still says why.
    inhibitor->want(awake("Orvanta: default profile"));
    EXPECT_TRUE(settlesTo(*inhibitor, false, std::string(sleepLockReason::busUnreachable)));
    inhibitor->want(std::nullopt);
    EXPECT_TRUE(settlesTo(*inhibitor, false, ""));
}

TEST_F(SleepInhibitorTest, ASystemBusThatNeverWelcomesIsGivenUpAndStartedAfresh) {
    // A socket that listens and never accepts: the connection is made and the welcome never
    // comes. Asking returns at once; the answer comes from the loop when the limit is up.
    const auto path = folder.path() / "mute-bus";
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    const sockaddr_un address = localSocketAddress(path);
    ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 8), 0);
    setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + path.string()).c_str(), 1);

    auto inhibitor = makeInhibitor();
    inhibitor->want(awake("Orvanta: default profile"));
    EXPECT_FALSE(inhibitor->preventingSleep());
    EXPECT_EQ(inhibitor->pauseReason(), std::string(sleepLockReason::lockBeingTaken));
    EXPECT_TRUE(settlesTo(*inhibitor, false, std::string(sleepLockReason::busUnreachable)));
    close(listener);

    // A bus that did not answer is left alone for a while, even when it is fine again.
    auto bus = systemBus();
    test::FakeLogind logind(bus->address());
    inhibitor->want(awake("Orvanta: default profile"));
    runLoop();
    EXPECT_TRUE(logind.calls().empty());
}

TEST_F(SleepInhibitorTest, ABusWithoutLogindSaysLogindIsNotRunning) {
    auto bus = systemBus();
    auto inhibitor = makeInhibitor();
    inhibitor->want(awake("Orvanta: lease build"));
    EXPECT_TRUE(settlesTo(*inhibitor, false, std::string(sleepLockReason::logindNotRunning)));
}

TEST_F(SleepInhibitorTest, TheNewLockIsTakenBeforeTheOldOneIsClosed) {
    auto bus = systemBus();
    test::FakeLogind logind(bus->address());
    auto inhibitor = makeInhibitor();
    inhibitor->want(awake("A"));
    ASSERT_TRUE(settlesTo(*inhibitor, true));
    EXPECT_EQ(logind.openIdleLocks(), 1u) << "idle is held by a lock of its own";
    inhibitor->want(awake("B"));
    EXPECT_TRUE(inhibitor->preventingSleep()) << "the old lock holds until the new one is had";
    ASSERT_TRUE(test::runLoopUntil(context, [&] { return logind.openLocks() == 1; }));
    inhibitor->want(awake("C"));
    ASSERT_TRUE(test::runLoopUntil(context, [&] {
        const auto calls = logind.calls();
        return logind.openLocks() == 1 && calls.back() == "closed B (open: 1)";
    }));
    EXPECT_EQ(logind.calls(),
              (Calls{"Inhibit A (open: 0)", "Inhibit B (open: 1)", "closed A (open: 1)",
                     "Inhibit C (open: 1)", "closed B (open: 1)"}));
    EXPECT_TRUE(inhibitor->preventingSleep());

    // The idle lock is replaced the same way, on its own time: the old one goes once the new
    // one is had.
    EXPECT_TRUE(test::runLoopUntil(context, [&] { return logind.openIdleLocks() == 1; }));
    inhibitor->want(std::nullopt);
    EXPECT_TRUE(test::runLoopUntil(
        context, [&] { return logind.openLocks() == 0 && logind.openIdleLocks() == 0; }));
    EXPECT_FALSE(inhibitor->preventingSleep());
}

TEST_F(SleepInhibitorTest, ASleepLockThatLogindsPolicyRefusesLeavesTheIdleLockHeldAndSaysSo) {
    auto bus = systemBus();
    test::FakeLogind logind(bus->address(), test::FakeLogind::Answer::refusal);
    auto inhibitor = makeInhibitor();
    inhibitor->want(awake("A"));
    EXPECT_FALSE(inhibitor->settled()) << "logind has yet to answer";
    // Settled once both locks have their answer: the refusal may come before the grant.
    EXPECT_TRUE(test::runLoopUntil(context, [&] { return inhibitor->settled(); }));
    EXPECT_TRUE(settlesTo(*inhibitor, false, "logind refused the sleep lock: Permission denied"));
    EXPECT_TRUE(inhibitor->sleepLockRefused());
    EXPECT_EQ(logind.openIdleLocks(), 1u);

    // Allowed now (an administrator let the user in): the next request asks again and holds.
    logind.setAnswer(test::FakeLogind::Answer::lock);
    inhibitor->want(awake("A"));
    EXPECT_TRUE(settlesTo(*inhibitor, true));
    EXPECT_FALSE(inhibitor->sleepLockRefused());
    EXPECT_EQ(logind.calls(), (Calls{"Inhibit A (open: 0) -> refused", "Inhibit A (open: 0)"}));
    EXPECT_EQ(logind.openIdleLocks(), 1u) << "the idle lock held was kept, not taken twice";
}

TEST_F(SleepInhibitorTest, AfterLogindRestartsTheLockCountsOnlyIfLogindListsIt) {
    auto bus = systemBus();
    test::FakeLogind logind(bus->address());
    auto inhibitor = makeInhibitor();
    inhibitor->want(awake("A"));
    ASSERT_TRUE(settlesTo(*inhibitor, true));

    // Carried over: checked and kept, no new lock.
    logind.restart(true);
    ASSERT_TRUE(test::runLoopUntil(context, [&] {
        return std::ranges::count(logind.calls(), std::string("ListInhibitors")) == 1;
    }));
    EXPECT_TRUE(settlesTo(*inhibitor, true));
    EXPECT_EQ(logind.openLocks(), 1u);

    // Forgotten, and the new logind does not answer yet: the loss shows, then a new lock is
    // asked for.
    logind.setAnswer(test::FakeLogind::Answer::none);
    logind.restart(false);
    EXPECT_TRUE(settlesTo(*inhibitor, false, std::string(sleepLockReason::lockLost)));
    ASSERT_TRUE(test::runLoopUntil(context, [&] { return logind.calls().size() == 5; }));
    EXPECT_EQ(logind.calls(), (Calls{"Inhibit A (open: 0)", "ListInhibitors", "ListInhibitors",
                                     "closed A (open: 0)", "Inhibit A (open: 0) -> no answer"}));
}

TEST_F(SleepInhibitorTest, ALockThatLogindDropsIsNoticedAndTakenAgain) {
    auto bus = systemBus();
    test::FakeLogind logind(bus->address());
    auto inhibitor = makeInhibitor();
    inhibitor->want(awake("A"));
    ASSERT_TRUE(settlesTo(*inhibitor, true));
    logind.setAnswer(test::FakeLogind::Answer::refusal);
    logind.dropLocks();
    EXPECT_TRUE(settlesTo(*inhibitor, false, "logind refused the sleep lock: Permission denied"));
    logind.setAnswer(test::FakeLogind::Answer::lock);
    inhibitor->want(awake("A"));
    EXPECT_TRUE(settlesTo(*inhibitor, true));
    EXPECT_EQ(logind.calls(), (Calls{"Inhibit A (open: 0)", "dropped A",
                                     "Inhibit A (open: 0) -> refused", "Inhibit A (open: 0)"}));
}

TEST_F(SleepInhibitorTest, ALogindThatDoesNotAnswerIsLeftAloneUntilItsNameChanges) {
    auto bus = systemBus();
    test::FakeLogind logind(bus->address(), test::FakeLogind::Answer::none);
    auto inhibitor = makeInhibitor();
    inhibitor->want(awake("A"));
    EXPECT_FALSE(inhibitor->settled());
    EXPECT_TRUE(test::runLoopUntil(context, [&] { return inhibitor->settled(); }));
    EXPECT_TRUE(settlesTo(*inhibitor, false, std::string(sleepLockReason::logindSilent)));
    EXPECT_FALSE(inhibitor->sleepLockRefused());
    // Asked again, even for something new, it waits out the backoff.
    inhibitor->want(awake("A"));
    inhibitor->want(awake("B"));
    runLoop();
    EXPECT_EQ(logind.calls(), (Calls{"Inhibit A (open: 0) -> no answer"}));

    logind.setAnswer(test::FakeLogind::Answer::lock);
    logind.restart(true);
    EXPECT_TRUE(settlesTo(*inhibitor, true));
    EXPECT_EQ(logind.calls().back(), "Inhibit B (open: 0)");
}

TEST_F(SleepInhibitorTest, AFailedCallOnABrokenConnectionIsTriedOnAFreshOne) {
    auto bus = systemBus();
    auto logind = std::make_unique<test::FakeLogind>(bus->address());
    auto inhibitor = makeInhibitor();
    inhibitor->want(awake("A"));
    ASSERT_TRUE(settlesTo(*inhibitor, true));

    // The bus restarts while the loop is not looking (logind keeps the lock): the next call
    // meets the dead connection.
    logind->leave();
    bus.reset();
    bus = systemBus();
    test::FakeLogind again(bus->address());
    inhibitor->want(awake("B"));
    EXPECT_TRUE(
        test::runLoopUntil(context, [&] { return again.calls() == Calls{"Inhibit B (open: 0)"}; }));
    EXPECT_TRUE(settlesTo(*inhibitor, true));
}

TEST_F(SleepInhibitorTest, TheEndOfTheBusIsNoticedWithoutFurtherTraffic) {
    auto bus = systemBus();
    test::FakeLogind logind(bus->address());
    auto inhibitor = makeInhibitor();
    inhibitor->want(awake("A"));
    ASSERT_TRUE(settlesTo(*inhibitor, true));
    const int before = changes;
    logind.leave();
    bus->stop();
    EXPECT_TRUE(settlesTo(*inhibitor, false, std::string(sleepLockReason::busUnreachable)));
    EXPECT_GT(changes, before);
}

TEST_F(SleepInhibitorTest, NoticesThatCameRightBehindAnAnswerAreHandledWithoutMoreTraffic) {
    auto bus = systemBus();
    test::FakeLogind logind(bus->address(), test::FakeLogind::Answer::lockThenRestart);
    auto inhibitor = makeInhibitor();
    inhibitor->want(awake("A"));
    // Nothing more is asked: the restart's notices alone lead to the check of the lock.
    EXPECT_TRUE(test::runLoopUntil(context, [&] {
        return logind.calls() == Calls{"Inhibit A (open: 0)", "ListInhibitors"};
    }));
    EXPECT_TRUE(settlesTo(*inhibitor, true));
}

} // namespace
} // namespace orvanta
