// The app's sleep inhibitor against a real logind in a booted container: the lock that it takes
// is logind's, it blocks a suspend that honours locks, and it comes back after logind restarts.
// The inhibitor is driven through the probe program, as a user whom polkit lets inhibit (logind
// lets root pass root's own locks, so a lock of root's would prove nothing).

#include "Logind.h"
#include "SystemContainer.h"
#include "tests/support/Eventually.h"
#include "tests/support/Trimmed.h"

#include <algorithm>
#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

namespace orvanta::test {
namespace {

using namespace std::chrono_literals;

constexpr uid_t alice = 4242;
constexpr uid_t bob = 4343;

class SleepInhibitorSystemTest : public SystemContainerTest {
protected:
    void SetUp() override {
        SystemContainerTest::SetUp();
        if (!container) {
            return;
        }
        container->addUser("alice", alice);
        container->addUser("bob", bob);
        container->grantSleepLock("alice");
        container->fakeSleepStates();
    }

    /// The probe, run as `user`; what it says is read through answer().
    void startProbe(uid_t user = alice) {
        SystemContainer::RunOptions options;
        options.uid = user;
        probe = container->start({SystemContainer::insideBuild(ORVANTA_INHIBITOR_PROBE)}, options);
    }

    /// The probe's answer to `command`. The "lost" notices that come before it are counted.
    std::string answer(const std::string& command) {
        probe->io().write(command + "\n");
        for (;;) {
            auto line = probe->io().readLine(10s);
            if (!line) {
                return "(no answer)";
            }
            if (*line != "lost") {
                return *line;
            }
            ++lostNotices;
        }
    }

    /// Waits for a "lost" notice that comes without a command.
    bool noticeOfLoss(std::chrono::milliseconds timeout = 5s) {
        if (lostNotices > 0) {
            --lostNotices;
            return true;
        }
        auto line = probe->io().readLine(timeout);
        return line && *line == "lost";
    }

    /// Our locks on `what`: "sleep" is the one that refuses a suspend; one on "idle" goes
    /// beside it, for the same reason.
    std::vector<Inhibitor> ourLocks(const std::string& what = "sleep") const {
        auto all = inhibitors(*container);
        std::erase_if(
            all, [&](const Inhibitor& lock) { return lock.who != "Orvanta" || lock.what != what; });
        return all;
    }

    /// Whether the probe's lock for `why` comes to be our only one. logind notices a closed
    /// lock on its own loop, after the call that took the new one may have been answered.
    bool onlyLock(const std::string& why) const {
        return eventually([&] {
            auto locks = ourLocks();
            return locks.size() == 1 && locks[0].why == why && locks[0].pid == probe->pid();
        });
    }

    bool suspendIsRefused() const { return suspendHonouringInhibitors(*container).status != 0; }

    bool suspendGoesThrough() const {
        return suspendHonouringInhibitors(*container).status == 0 &&
               eventually([&] { return trimmed(container->sleepStateFile()) == "mem"; });
    }

    std::unique_ptr<ContainerProcess> probe;
    int lostNotices = 0;
};

TEST_F(SleepInhibitorSystemTest, TheLockIsLogindsAndBlocksASuspendUntilItIsReleased) {
    startProbe();
    ASSERT_EQ(answer("hold Orvanta: default profile"), "held");
    auto locks = ourLocks();
    ASSERT_EQ(locks.size(), 1u);
    EXPECT_EQ(locks[0].why, "Orvanta: default profile");
    const auto idle = ourLocks("idle");
    ASSERT_EQ(idle.size(), 1u);
    EXPECT_EQ(idle[0].why, "Orvanta: default profile");
    EXPECT_EQ(idle[0].mode, "block");
    EXPECT_EQ(locks[0].mode, "block");
    EXPECT_EQ(locks[0].uid, alice);
    EXPECT_EQ(locks[0].pid, probe->pid());
    EXPECT_TRUE(suspendIsRefused());
    EXPECT_EQ(trimmed(container->sleepStateFile()), "freeze mem");

    // A new reason replaces the lock; there is never a moment without one.
    ASSERT_EQ(answer("hold Orvanta: lease build"), "held");
    EXPECT_TRUE(onlyLock("Orvanta: lease build"));
    EXPECT_TRUE(suspendIsRefused());

    ASSERT_EQ(answer("release"), "released");
    EXPECT_EQ(answer("state"), "not held");
    EXPECT_TRUE(ourLocks().empty() && ourLocks("idle").empty());
    EXPECT_TRUE(suspendGoesThrough());
    EXPECT_EQ(lostNotices, 0);
}

TEST_F(SleepInhibitorSystemTest, TheLockEndsWithTheProcessThatHeldIt) {
    startProbe();
    ASSERT_EQ(answer("hold Orvanta: default profile"), "held");
    probe->signal(SIGKILL);
    EXPECT_TRUE(eventually([&] { return ourLocks().empty(); }));
    EXPECT_TRUE(suspendGoesThrough());
}

TEST_F(SleepInhibitorSystemTest, AfterARestartOfLogindTheLockIsHeldAgain) {
    startProbe();
    ASSERT_EQ(answer("hold Orvanta: default profile"), "held");
    container->check({"systemctl", "restart", "systemd-logind.service"});
    // logind carries its locks over a restart; the inhibitor stops counting its lock while
    // logind is away and counts it again once the new logind lists it (or takes a new one).
    EXPECT_TRUE(noticeOfLoss());
    EXPECT_TRUE(eventually([&] { return answer("state") == "held"; }));
    EXPECT_EQ(answer("hold Orvanta: default profile"), "held");
    EXPECT_TRUE(onlyLock("Orvanta: default profile"));
    EXPECT_TRUE(suspendIsRefused());
}

TEST_F(SleepInhibitorSystemTest, WithoutLogindTheLockIsNotHeldUntilLogindIsBack) {
    startProbe();
    ASSERT_EQ(answer("hold Orvanta: default profile"), "held");
    container->check({"systemctl", "stop", "systemd-logind.service"});
    EXPECT_TRUE(noticeOfLoss());
    EXPECT_EQ(answer("state"), "not held");
    EXPECT_EQ(answer("hold Orvanta: default profile"), "not held: logind is not running");
    // Asking did not start logind.
    EXPECT_EQ(container->run({"systemctl", "is-active", "systemd-logind.service"}).out,
              "inactive\n");

    // Back, it is asked again at once; a hold in the meantime may still meet the last refusal.
    container->check({"systemctl", "start", "systemd-logind.service"});
    EXPECT_TRUE(eventually([&] { return answer("hold Orvanta: default profile") == "held"; }));
    EXPECT_TRUE(onlyLock("Orvanta: default profile"));
    EXPECT_TRUE(suspendIsRefused());
}

TEST_F(SleepInhibitorSystemTest, WhenTheSystemBusEndsTheLockIsGivenUpAndSaysWhy) {
    startProbe();
    ASSERT_EQ(answer("hold Orvanta: default profile"), "held");
    container->check({"systemctl", "kill", "--kill-who=main", "--signal=SIGKILL", "dbus.service"});
    EXPECT_TRUE(noticeOfLoss());
    EXPECT_EQ(answer("state"), "not held");
    const auto again = answer("hold Orvanta: default profile");
    // The bus's socket may start a new bus at once, and with it everything comes back.
    EXPECT_TRUE(again == "not held: the system bus cannot be reached" ||
                again == "not held: logind is not running" || again == "held")
        << again;
}

TEST_F(SleepInhibitorSystemTest, AUserWhomPolkitDoesNotAllowIsRefusedInLogindsWords) {
    startProbe(bob);
    EXPECT_EQ(answer("hold Orvanta: default profile"),
              "not held: logind refused the sleep lock: Permission denied");
    EXPECT_EQ(answer("state"), "not held");
    EXPECT_TRUE(ourLocks().empty());
    // Debian's policy lets anyone block idling: that lock is had all the same.
    EXPECT_EQ(ourLocks("idle").size(), 1u);
}

} // namespace
} // namespace orvanta::test
