// The desktop session's side of the system's sleep inhibitor, on a private session bus with
// services of the test's own beside a fake logind on a private system bus, for what the real
// desktops cannot be made to show (a refusal, a hang, a restart at a chosen moment, a power
// manager of an unknown desktop). GNOME's session manager and the PowerManagement inhibitor of
// KDE Plasma's and Xfce's power managers are proven for real in the desktop system tests.
#include "platform/inhibit/SleepInhibitor.h"
#include "tests/platform/bus/FakeBusService.h"
#include "tests/platform/bus/PrivateBus.h"
#include "tests/support/RunLoopUntil.h"
#include "tests/support/TempDir.h"

#include <asio/io_context.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace orvanta {
namespace {

using namespace std::chrono_literals;
using Calls = std::vector<std::string>;
using Kind = test::FakeInhibitService::Kind;
using Answer = test::FakeInhibitService::Answer;

const std::string desktopGone = "the desktop session went away; it is asked again when it is back";

class DesktopInhibitorTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directory(folder.path() / "system");
        std::filesystem::create_directory(folder.path() / "session");
        systemBus = std::make_unique<test::PrivateBus>(folder.path() / "system");
        sessionBus = std::make_unique<test::PrivateBus>(folder.path() / "session");
        setenv("DBUS_SYSTEM_BUS_ADDRESS", systemBus->address().c_str(), 1);
        setenv("DBUS_SESSION_BUS_ADDRESS", sessionBus->address().c_str(), 1);
        logind = std::make_unique<test::FakeLogind>(systemBus->address());
        inhibitor = makeSystemSleepInhibitor(
            context, [] {}, InhibitorTiming{2000ms, 600000ms});
    }

    std::unique_ptr<test::FakeInhibitService> service(Kind kind, Answer answer = Answer::cookie) {
        return std::make_unique<test::FakeInhibitService>(sessionBus->address(), kind, answer);
    }

    bool settlesTo(bool preventing, const std::string& reason = "") {
        return test::runLoopUntil(context, [&] {
            return inhibitor->preventingSleep() == preventing && inhibitor->pauseReason() == reason;
        });
    }

    bool callsBecome(const test::FakeInhibitService& fake, const Calls& calls) {
        return test::runLoopUntil(context, [&] { return fake.calls() == calls; });
    }

    void runLoop(std::chrono::milliseconds time = 100ms) {
        context.restart();
        context.run_for(time);
    }

    test::TempDir folder;
    std::unique_ptr<test::PrivateBus> systemBus;
    std::unique_ptr<test::PrivateBus> sessionBus;
    std::unique_ptr<test::FakeLogind> logind;
    asio::io_context context;
    std::unique_ptr<SleepInhibitor> inhibitor;
};

TEST_F(DesktopInhibitorTest, TheSessionManagerHoldsSuspendAndIdleWhileTheDisplayIsKeptOn) {
    auto manager = service(Kind::sessionManager);
    auto screenSaver = service(Kind::screenSaver);
    inhibitor->want(KeepAwake{"Wake lease: backup", false});
    ASSERT_TRUE(settlesTo(true));
    EXPECT_EQ(manager->calls(), (Calls{"Inhibit Orvanta 0 Wake lease: backup 4 -> 1"}));

    // The display kept on: the idle flag too, the new cookie before the old one goes, and the
    // screen saver left alone, since the session manager already keeps the display on.
    inhibitor->want(KeepAwake{"Wake lease: backup", true});
    EXPECT_TRUE(
        callsBecome(*manager, {"Inhibit Orvanta 0 Wake lease: backup 4 -> 1",
                               "Inhibit Orvanta 0 Wake lease: backup 12 -> 2", "Uninhibit 1"}));
    EXPECT_TRUE(inhibitor->preventingSleep());

    inhibitor->want(std::nullopt);
    EXPECT_TRUE(test::runLoopUntil(context, [&] { return manager->held() == 0; }));
    EXPECT_EQ(manager->calls().back(), "Uninhibit 2");
    EXPECT_TRUE(screenSaver->calls().empty());
}

TEST_F(DesktopInhibitorTest, ARefusalOfTheSessionManagerMeansSleepIsNotPrevented) {
    auto manager = service(Kind::sessionManager, Answer::refusal);
    inhibitor->want(KeepAwake{"Keep-awake session, work profile", false});
    EXPECT_TRUE(settlesTo(
        false, "the desktop session refused to stay awake: Inhibiting is not allowed here"));
    EXPECT_EQ(logind->openLocks(), 1u) << "logind's lock is held all the same";
}

TEST_F(DesktopInhibitorTest, ASessionManagerThatDoesNotAnswerMeansSleepIsNotPrevented) {
    auto manager = service(Kind::sessionManager, Answer::none);
    inhibitor->want(KeepAwake{"Keep-awake session, work profile", false});
    EXPECT_TRUE(settlesTo(false, "the desktop session did not answer in time"));
}

TEST_F(DesktopInhibitorTest, ADesktopIsFollowedAsItComesRestartsAndGoes) {
    inhibitor->want(KeepAwake{"A", false});
    ASSERT_TRUE(settlesTo(true)) << "no desktop: logind's lock is all there is";

    auto manager = service(Kind::sessionManager);
    EXPECT_TRUE(callsBecome(*manager, {"Inhibit Orvanta 0 A 4 -> 1"}));
    EXPECT_TRUE(settlesTo(true));

    manager->leave();
    auto restarted = service(Kind::sessionManager);
    EXPECT_TRUE(callsBecome(*restarted, {"Inhibit Orvanta 0 A 4 -> 1"}));
    EXPECT_TRUE(settlesTo(true));

    // Gone, it may have left its power manager behind: missing until a desktop is back.
    restarted->leave();
    EXPECT_TRUE(settlesTo(false, desktopGone));
    auto back = service(Kind::sessionManager);
    EXPECT_TRUE(callsBecome(*back, {"Inhibit Orvanta 0 A 4 -> 1"}));
    EXPECT_TRUE(settlesTo(true));
}

TEST_F(DesktopInhibitorTest, PowerManagementGivesACookieAndTakesItBack) {
    test::FakeNameOwner xfce(sessionBus->address(), "org.xfce.PowerManager");
    auto power = service(Kind::powerManagement);
    inhibitor->want(KeepAwake{"A", true});
    ASSERT_TRUE(settlesTo(true));
    inhibitor->want(KeepAwake{"B", true});
    EXPECT_TRUE(
        callsBecome(*power, {"Inhibit Orvanta A -> 1", "Inhibit Orvanta B -> 2", "UnInhibit 1"}));
    inhibitor->want(std::nullopt);
    EXPECT_TRUE(callsBecome(*power, {"Inhibit Orvanta A -> 1", "Inhibit Orvanta B -> 2",
                                     "UnInhibit 1", "UnInhibit 2"}));
    EXPECT_EQ(power->held(), 0u);
}

TEST_F(DesktopInhibitorTest, APowerManagerThatDisappearsIsMissingUntilItComesBack) {
    auto power = service(Kind::powerManagement);
    inhibitor->want(KeepAwake{"A", false});
    ASSERT_TRUE(test::runLoopUntil(context, [&] { return power->held() == 1; }));
    power->leave();
    EXPECT_TRUE(settlesTo(false, desktopGone));
    // One that comes back is asked again.
    auto back = service(Kind::powerManagement);
    EXPECT_TRUE(callsBecome(*back, {"Inhibit Orvanta A -> 1"}));
}

// Holding the inhibitor means something only where the power manager behind it honours it.
TEST_F(DesktopInhibitorTest, APowerManagerCountsOnlyOnADesktopKnownToHonourIt) {
    auto power = service(Kind::powerManagement);
    inhibitor->want(KeepAwake{"A", false});
    EXPECT_TRUE(callsBecome(*power, {"Inhibit Orvanta A -> 1"}));
    EXPECT_TRUE(settlesTo(false, "the desktop session was asked to stay awake, but its power "
                                 "manager is not one known to honour that"));
    for (const char* known : {"org.kde.Solid.PowerManagement", "org.xfce.PowerManager"}) {
        auto desktop = std::make_unique<test::FakeNameOwner>(sessionBus->address(), known);
        EXPECT_TRUE(settlesTo(true)) << known;
        desktop->leave();
        EXPECT_TRUE(settlesTo(false, "the desktop session was asked to stay awake, but its "
                                     "power manager is not one known to honour that"))
            << known;
    }
    EXPECT_EQ(power->calls(), (Calls{"Inhibit Orvanta A -> 1"})) << "asked once, and kept";
}

TEST_F(DesktopInhibitorTest, APowerManagerThatRefusesSaysSo) {
    auto power = service(Kind::powerManagement, Answer::refusal);
    inhibitor->want(KeepAwake{"A", false});
    EXPECT_TRUE(settlesTo(
        false, "the desktop session refused to stay awake: Inhibiting is not allowed here"));
}

TEST_F(DesktopInhibitorTest, TheSessionManagerIsPreferredAndThePowerManagerKeptUntilItHolds) {
    auto power = service(Kind::powerManagement);
    inhibitor->want(KeepAwake{"A", false});
    ASSERT_TRUE(test::runLoopUntil(context, [&] { return power->held() == 1; }));
    auto manager = service(Kind::sessionManager);
    EXPECT_TRUE(test::runLoopUntil(context, [&] { return power->held() == 0; }));
    EXPECT_EQ(manager->calls(), (Calls{"Inhibit Orvanta 0 A 4 -> 1"}));
    EXPECT_EQ(power->calls(), (Calls{"Inhibit Orvanta A -> 1", "UnInhibit 1"}));
    EXPECT_TRUE(settlesTo(true));
}

TEST_F(DesktopInhibitorTest, TheScreenSaverKeepsTheDisplayOnWhereNoSessionManagerDoes) {
    auto screenSaver = service(Kind::screenSaver);
    inhibitor->want(KeepAwake{"A", true});
    EXPECT_TRUE(callsBecome(*screenSaver, {"Inhibit Orvanta A -> 1"}));
    inhibitor->want(KeepAwake{"A", false});
    EXPECT_TRUE(callsBecome(*screenSaver, {"Inhibit Orvanta A -> 1", "UnInhibit 1"}));
    EXPECT_TRUE(settlesTo(true)) << "the screen saver is not what keeps the machine awake";
}

TEST_F(DesktopInhibitorTest, AScreenSaverThatDoesNotAnswerIsNotAskedAgainForAWhile) {
    auto screenSaver = service(Kind::screenSaver, Answer::none);
    inhibitor = makeSystemSleepInhibitor(
        context, [] {}, InhibitorTiming{1000ms, 600000ms});
    inhibitor->want(KeepAwake{"A", true});
    ASSERT_TRUE(settlesTo(true));
    ASSERT_TRUE(callsBecome(*screenSaver, {"Inhibit Orvanta A -> no answer"}));
    // Well past its limit (the call went out just before the service recorded it), every
    // further request leaves it alone.
    runLoop(2500ms);
    for (int request = 0; request < 5; ++request) {
        inhibitor->want(KeepAwake{"A" + std::to_string(request), true});
    }
    runLoop();
    EXPECT_EQ(screenSaver->calls(), (Calls{"Inhibit Orvanta A -> no answer"}));
}

TEST_F(DesktopInhibitorTest, ReasonsAreSentAsTextUpToANul) {
    auto screenSaver = service(Kind::screenSaver);
    const char raw[] = "Orvanta: lease \xff\xfe build\0hidden";
    inhibitor->want(KeepAwake{std::string(raw, sizeof raw - 1), true});
    EXPECT_TRUE(
        callsBecome(*screenSaver, {"Inhibit Orvanta Orvanta: lease \uFFFD\uFFFD build -> 1"}));
}

TEST_F(DesktopInhibitorTest, ARefusalIsAskedAgainAtTheNextRequestForTheSameThing) {
    auto manager = service(Kind::sessionManager, Answer::refusal);
    const KeepAwake session{"Keep-awake session, work profile", false};
    const std::string refused = "Inhibit Orvanta 0 Keep-awake session, work profile 4 -> refused";
    inhibitor->want(session);
    ASSERT_TRUE(callsBecome(*manager, {refused}));
    // What the refusal changes in the status is no request: it is not asked again for that.
    runLoop();
    EXPECT_EQ(manager->calls(), (Calls{refused}));
    // A person who asks again may have changed the desktop's mind in the meantime.
    inhibitor->want(session);
    EXPECT_TRUE(callsBecome(*manager, {refused, refused}));
}

} // namespace
} // namespace orvanta
