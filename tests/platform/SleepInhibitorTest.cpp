/*
 * Runs the system's sleep inhibitor against private buses and checks what hold answers, what the
 * screen saver is asked, and what happens when a bus is missing, mute or ends. The buses are
 * chosen through the two D-Bus address variables, which are set before the inhibitor is made. No
 * test here obtains the sleep lock: the holds whose result is checked all expect a reason for the
 * refusal. The screen saver is judged separately, by the calls that FakeScreenSaver recorded.
 */
#include "SleepInhibitor.h"

#include "FakeScreenSaver.h"
#include "PrivateBus.h"
#include "SleepLockReason.h"
#include "TempDir.h"

#include <asio/io_context.hpp>
#include <chrono>
#include <cstdlib>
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
        // Neither socket exists in the new folder, so a test that names no bus cannot reach the
        // machine's real ones by mistake.
        setBuses("unix:path=" + (folder.path() / "no-system-bus").string(),
                 "unix:path=" + (folder.path() / "no-session-bus").string());
    }

    static void setBuses(const std::string& system, const std::string& session) {
        setenv("DBUS_SYSTEM_BUS_ADDRESS", system.c_str(), 1);
        setenv("DBUS_SESSION_BUS_ADDRESS", session.c_str(), 1);
    }

    // The callback counts into the fixture, so the inhibitor must not outlive it; the tests keep
    // it in a local variable or a temporary.
    std::unique_ptr<SleepInhibitor> makeInhibitor() {
        return makeSystemSleepInhibitor(context, [this] { ++lostCalls; });
    }

    /// Lets the loop dispatch what the buses sent.
    void runLoop(std::chrono::milliseconds time = 100ms) {
        // A context that has run out of work stays stopped, and without restart run_for would
        // return at once.
        context.restart();
        context.run_for(time);
    }

    test::TempDir folder;
    asio::io_context context;
    int lostCalls = 0;
};

TEST_F(SleepInhibitorTest, WithoutASystemBusTheLockIsNotHeldAndSaysWhy) {
    auto inhibitor = makeInhibitor();
    EXPECT_EQ(inhibitor->hold("Orvanta: default profile", true),
              std::string(sleepLockReason::busUnreachable));
    EXPECT_FALSE(inhibitor->sleepLockHeld());
    // Asked again, it tries again and still says why.
    EXPECT_EQ(inhibitor->hold("Orvanta: default profile", false),
              std::string(sleepLockReason::busUnreachable));
    inhibitor->release();
    runLoop();
    EXPECT_FALSE(inhibitor->sleepLockHeld());
    // Nothing was held, so nothing may be reported lost.
    EXPECT_EQ(lostCalls, 0);
}

TEST_F(SleepInhibitorTest, ASystemBusThatNeverAnswersIsGivenUpWithinTheCallLimit) {
    // A socket that listens and never accepts: the connection is made and the welcome never
    // comes. sd-bus alone would wait for it far longer than an event loop can afford.
    const auto path = folder.path() / "mute-bus";
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The copy stops one byte short of the array, so the zeroed address keeps its terminating
    // null.
    path.string().copy(address.sun_path, sizeof address.sun_path - 1);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 8), 0);
    setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + path.string()).c_str(), 1);

    auto inhibitor = makeInhibitor();
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(inhibitor->hold("Orvanta: default profile", false),
              std::string(sleepLockReason::busUnreachable));
    // The bound covers the whole hold, the connecting and the wait for the welcome together.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_FALSE(inhibitor->sleepLockHeld());
    close(listener);
}

TEST_F(SleepInhibitorTest, ABusWithoutLogindSaysLogindIsNotRunning) {
    test::PrivateBus bus(folder.path());
    setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str(), 1);
    auto inhibitor = makeInhibitor();
    EXPECT_EQ(inhibitor->hold("Orvanta: lease build", false),
              std::string(sleepLockReason::logindNotRunning));
    EXPECT_FALSE(inhibitor->sleepLockHeld());
    // Whatever the bus sent is dispatched between the two holds, and the second must still give
    // the same reason.
    runLoop();
    EXPECT_EQ(inhibitor->hold("Orvanta: lease build", false),
              std::string(sleepLockReason::logindNotRunning));
}

TEST_F(SleepInhibitorTest, ASystemBusThatEndsIsReconnectedOnTheNextHold) {
    {
        test::PrivateBus bus(folder.path());
        setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str(), 1);
        auto inhibitor = makeInhibitor();
        EXPECT_EQ(inhibitor->hold("Orvanta", false),
                  std::string(sleepLockReason::logindNotRunning));
        bus.stop();
        // Gives the inhibitor the chance to notice that the connection ended before it is asked
        // again.
        runLoop();
        EXPECT_EQ(inhibitor->hold("Orvanta", false), std::string(sleepLockReason::busUnreachable));
        // The second bus starts in the same folder while the environment stays as it was, so the
        // test relies on it answering at the first one's address.
        test::PrivateBus again(folder.path());
        EXPECT_EQ(inhibitor->hold("Orvanta", false),
                  std::string(sleepLockReason::logindNotRunning));
    }
    // Checked after the inhibitor has ended too: the end of a bus is not a lost lock when no lock
    // was held.
    EXPECT_EQ(lostCalls, 0);
}

class ScreenSaverTest : public SleepInhibitorTest {
protected:
    // The base names both buses first and only the session bus is replaced. The system bus stays
    // unreachable, so hold reports busUnreachable even when the screen saver grants its cookie.
    void SetUp() override {
        SleepInhibitorTest::SetUp();
        bus = std::make_unique<test::PrivateBus>(folder.path());
        setenv("DBUS_SESSION_BUS_ADDRESS", bus->address().c_str(), 1);
    }

    // Destroyed before the folder, which belongs to the base class, so the bus ends while its
    // folder still exists.
    std::unique_ptr<test::PrivateBus> bus;
};

TEST_F(ScreenSaverTest, TheCookieIsHeldWhileTheDisplayIsKeptOnAndGivenBackAfter) {
    test::FakeScreenSaver screenSaver(bus->address());
    auto inhibitor = makeInhibitor();

    // The screen saver is held whether or not the sleep lock could be taken.
    EXPECT_EQ(inhibitor->hold("Orvanta: presentation", true),
              std::string(sleepLockReason::busUnreachable));
    // The same reason again asks nothing of the screen saver: the record still shows one call.
    inhibitor->hold("Orvanta: presentation", true);
    EXPECT_EQ(screenSaver.calls(), (Calls{"Inhibit Orvanta Orvanta: presentation -> 1"}));

    // A new reason: the new cookie first, then the old one back.
    inhibitor->hold("Orvanta: lease demo", true);
    EXPECT_EQ(screenSaver.calls(),
              (Calls{"Inhibit Orvanta Orvanta: presentation -> 1",
                     "Inhibit Orvanta Orvanta: lease demo -> 2", "UnInhibit 1"}));

    // Letting the display go gives cookie 2 back, and the second such call has nothing left to
    // give. Asking for it again takes cookie 3 although the reason is unchanged, and the two
    // releases give that back just once.
    inhibitor->hold("Orvanta: lease demo", false);
    inhibitor->hold("Orvanta: lease demo", false);
    inhibitor->hold("Orvanta: lease demo", true);
    inhibitor->release();
    inhibitor->release();
    EXPECT_EQ(screenSaver.calls(),
              (Calls{"Inhibit Orvanta Orvanta: presentation -> 1",
                     "Inhibit Orvanta Orvanta: lease demo -> 2", "UnInhibit 1", "UnInhibit 2",
                     "Inhibit Orvanta Orvanta: lease demo -> 3", "UnInhibit 3"}));
}

TEST_F(ScreenSaverTest, EndingTheInhibitorGivesTheCookieBack) {
    test::FakeScreenSaver screenSaver(bus->address());
    // The temporary ends with this statement, so its destructor must have delivered UnInhibit 1 by
    // the time the record is read.
    makeInhibitor()->hold("Orvanta", true);
    EXPECT_EQ(screenSaver.calls(), (Calls{"Inhibit Orvanta Orvanta -> 1", "UnInhibit 1"}));
}

TEST_F(ScreenSaverTest, ASessionBusWithoutAScreenSaverIsFine) {
    auto inhibitor = makeInhibitor();
    // The reason is the system bus's own; the missing screen saver does not change it.
    EXPECT_EQ(inhibitor->hold("Orvanta", true), std::string(sleepLockReason::busUnreachable));
    inhibitor->release();
    runLoop();
}

TEST_F(ScreenSaverTest, AScreenSaverThatNeverAnswersCostsOneCallLimit) {
    // With false the call is taken but not answered, so the wait has to be ended by a limit on the
    // inhibitor's side.
    test::FakeScreenSaver screenSaver(bus->address(), false);
    auto inhibitor = makeInhibitor();
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(inhibitor->hold("Orvanta", true), std::string(sleepLockReason::busUnreachable));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    // No cookie was had, so the next request asks again, and nothing is given back.
    inhibitor->hold("Orvanta", true);
    inhibitor->release();
    EXPECT_EQ(screenSaver.calls(), (Calls{"Inhibit Orvanta Orvanta -> no answer",
                                          "Inhibit Orvanta Orvanta -> no answer"}));
}

TEST_F(ScreenSaverTest, AfterTheSessionBusEndsTheNextHoldTakesANewCookie) {
    auto inhibitor = makeInhibitor();
    {
        test::FakeScreenSaver screenSaver(bus->address());
        inhibitor->hold("Orvanta", true);
        EXPECT_EQ(screenSaver.calls(), (Calls{"Inhibit Orvanta Orvanta -> 1"}));
        // The bus ends while cookie 1 is held, and the loop runs so that the inhibitor can notice.
        bus->stop();
        runLoop();
    }
    bus = std::make_unique<test::PrivateBus>(folder.path());
    test::FakeScreenSaver screenSaver(bus->address());
    inhibitor->hold("Orvanta", true);
    // The new screen saver has an empty record and numbers from 1 again. This single call
    // therefore shows that a fresh cookie was asked for, and that the old one, also 1, was not
    // given back to a service that never issued it.
    EXPECT_EQ(screenSaver.calls(), (Calls{"Inhibit Orvanta Orvanta -> 1"}));
}

} // namespace
} // namespace orvanta
