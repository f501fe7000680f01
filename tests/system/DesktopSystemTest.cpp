// On a real desktop session the desktop decides its own idle suspend: its power manager
// suspends the machine once no input came for its idle delay, whatever logind locks the user
// holds where it passes over them. Each row holds something through orvantactl, checks that a
// whole idle period goes by without a suspend, lets go, and checks that a suspend then follows,
// so that a desktop that never suspends fails every row. One desktop serves all rows; each
// starts a fresh idle period. The program runs the rows on one desktop, named by --desktop=
// (gnome, kde or xfce; gnome when not named).

#include "DesktopSession.h"
#include "tests/support/Eventually.h"

#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <iostream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>

namespace orvanta::test {
namespace {

using namespace std::chrono_literals;

const DesktopPackages packages = {ORVANTA_DESKTOP_DEBS, ORVANTA_TEST_PACKAGE};

const std::map<std::string, std::unique_ptr<Desktop> (*)()> desktops = {
    {"gnome", &gnomeDesktop}, {"kde", &plasmaDesktop}, {"xfce", &xfceDesktop}};
/// The one that this run's rows run on, as main() found it named.
std::string chosenDesktop = "gnome";

class DesktopSystemTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // A program inside that has ended fails the row that writes to it, instead of killing
        // the whole tier.
        std::signal(SIGPIPE, SIG_IGN);
        const auto started = std::chrono::steady_clock::now();
        try {
            desktop = std::make_unique<DesktopSession>(desktops.at(chosenDesktop)(), packages);
        } catch (const ContainerCannotBoot& reason) {
            skipReason = reason.what();
            return;
        } catch (const std::exception& failure) {
            setupFailure = failure.what();
            return;
        }
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
        std::cout << desktop->desktop().name() << " booted, installed and running in "
                  << took.count() << " s\n";
    }

    static void TearDownTestSuite() { desktop.reset(); }

    void SetUp() override {
        if (!skipReason.empty()) {
            GTEST_SKIP() << skipReason;
        }
        ASSERT_TRUE(setupFailure.empty()) << setupFailure;
    }

    void TearDown() override {
        // A row that failed half way leaves nothing held for the next one.
        if (!desktop) {
            return;
        }
        desktop->orvantactl({"stop"});
        auto leases = desktop->orvantactl({"lease", "list", "--json"});
        if (leases.status == 0) {
            for (const auto& lease : nlohmann::json::parse(leases.out, nullptr, false)) {
                if (lease.is_object() && lease.contains("id")) {
                    desktop->orvantactl({"lease", "release", lease.value("id", "")});
                }
            }
        }
    }

    static nlohmann::json status() {
        auto result = desktop->orvantactl({"status", "--json"});
        EXPECT_EQ(result.status, 0) << result.err;
        return nlohmann::json::parse(result.out, nullptr, false);
    }

    static void expectSucceeds(const std::vector<std::string>& args) {
        auto result = desktop->orvantactl(args);
        EXPECT_EQ(result.status, 0) << result.out << result.err << desktop->report();
    }

    /// The app says that it keeps the machine awake, as it does once every lock it takes is
    /// held.
    static void expectAppPreventsSleep() {
        nlohmann::json last;
        EXPECT_TRUE(eventually(
            [&] {
                last = status();
                return last.value("preventingSleep", false);
            },
            desktop->patience()))
            << last.dump() << desktop->report();
    }

    /// From now on, with what the row holds in place: a fresh idle period runs past the power
    /// manager's delay twice over, as the desktop and the clock count it, and no suspend has
    /// landed or is on its way.
    static void expectStaysAwake() {
        desktop->resetIdleTime();
        const auto reset = std::chrono::steady_clock::now();
        desktop->forgetSuspends();
        // Else the power manager may have had its one try of this idle period already.
        EXPECT_LT(desktop->idleTime(), desktop->idleSuspend())
            << "the idle period did not start again:" << desktop->report();
        const auto judged = 2 * desktop->idleSuspend();
        EXPECT_TRUE(eventually(
            [&] {
                return desktop->suspendBegun() ||
                       (desktop->idleTime() >= judged &&
                        std::chrono::steady_clock::now() - reset >= judged);
            },
            desktop->patience()))
            << "the idle time never grew:" << desktop->report();
        EXPECT_FALSE(desktop->suspendBegun())
            << "the desktop suspended while kept awake:" << desktop->report();
    }

    /// Once let go: a fresh idle period ends in a suspend.
    static void expectSuspendFollows() {
        desktop->resetIdleTime();
        EXPECT_TRUE(eventually([&] { return desktop->suspended(); }, desktop->patience()))
            << "no suspend followed:" << desktop->report();
    }

    /// `hold` keeps the machine awake until `release`, and a suspend follows.
    static void expectKeptAwakeUntilReleased(const std::function<void()>& hold,
                                             const std::function<void()>& release) {
        hold();
        expectAppPreventsSleep();
        expectStaysAwake();
        release();
        expectSuspendFollows();
    }

    inline static std::unique_ptr<DesktopSession> desktop;
    inline static std::string skipReason;
    inline static std::string setupFailure;
};

TEST_F(DesktopSystemTest, NothingHeldSuspendsAfterTheIdleDelay) {
    desktop->forgetSuspends();
    const auto started = std::chrono::steady_clock::now();
    desktop->resetIdleTime();
    ASSERT_TRUE(eventually([&] { return desktop->suspended(); }, desktop->patience()))
        << desktop->report();
    // The delay is the power manager's own: not a suspend that was on its way already.
    EXPECT_GE(std::chrono::steady_clock::now() - started, desktop->idleSuspend() - 1s);
}

TEST_F(DesktopSystemTest, ASessionWithTheDisplayOffKeepsTheDesktopAwake) {
    expectKeptAwakeUntilReleased(
        [] {
            expectSucceeds({"start", "--display", "off", "--profile", "work"});
        },
        [] { expectSucceeds({"stop"}); });
}

TEST_F(DesktopSystemTest, ASessionWithTheDisplayOnKeepsTheDesktopAwake) {
    expectKeptAwakeUntilReleased(
        [] {
            expectSucceeds({"start", "--display", "on", "--profile", "presentation"});
        },
        [] { expectSucceeds({"stop"}); });
}

TEST_F(DesktopSystemTest, AWakeLeaseAloneKeepsTheDesktopAwake) {
    std::string id;
    expectKeptAwakeUntilReleased(
        [&] {
            auto acquired = desktop->orvantactl({"lease", "acquire", "--name", "nightly build"});
            EXPECT_EQ(acquired.status, 0) << acquired.err;
            id = acquired.out.substr(0, acquired.out.find('\n'));
        },
        [&] {
            expectSucceeds({"lease", "release", id});
        });
}

TEST_F(DesktopSystemTest, RunKeepsTheDesktopAwakeForTheLifeOfItsCommand) {
    // An idle period long enough to judge, twice over.
    const auto commandLife = 4 * desktop->idleSuspend();
    TestProcess::Options io;
    io.pipeOutput = false;
    const std::string seconds = std::to_string(commandLife.count());
    auto run = desktop->container().start({"orvantactl", "run", "--", "sleep", seconds},
                                          desktop->asUser(), io);
    expectAppPreventsSleep();
    expectStaysAwake();
    // The idle period judged lay within the command's life.
    EXPECT_FALSE(run->wait(0ms)) << "the command ended before its idle period was over";
    EXPECT_EQ(run->wait(commandLife + desktop->patience()), 0);
    EXPECT_FALSE(desktop->suspendBegun()) << desktop->report();
    expectSuspendFollows();
}

TEST_F(DesktopSystemTest, KillingTheAppLetsTheDesktopSuspend) {
    expectKeptAwakeUntilReleased(
        [] {
            expectSucceeds({"start", "--display", "off"});
        },
        [] { desktop->killApp(); });
}

TEST_F(DesktopSystemTest, WhileThePowerManagerIsGoneTheStatusSaysSoAndItsReturnIsFollowed) {
    expectSucceeds({"start", "--display", "off", "--profile", "download"});
    expectAppPreventsSleep();

    // On GNOME the session manager, whose inhibitor the app holds, goes with the whole session:
    // a logout. Elsewhere the power manager alone, as when it crashes or is restarted.
    desktop->stopPowerManager();
    nlohmann::json last;
    EXPECT_TRUE(eventually(
        [&] {
            last = status();
            return last.value("preventingSleep", true) == false &&
                   last.value("pauseReason", "").rfind("the desktop session", 0) == 0;
        },
        desktop->patience()))
        << last.dump() << desktop->report();
    EXPECT_EQ(last.value("active", false), true) << last.dump();

    desktop->startPowerManager();
    expectAppPreventsSleep();
    expectStaysAwake();
    expectSucceeds({"stop"});
    expectSuspendFollows();
}

} // namespace
} // namespace orvanta::test

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const std::string flag = "--desktop=";
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], flag.c_str(), flag.size()) != 0 ||
            orvanta::test::desktops.count(argv[i] + flag.size()) == 0) {
            std::cerr << "usage: " << argv[0] << " [GTEST FLAGS] [--desktop=gnome|kde|xfce]\n";
            return 2;
        }
        orvanta::test::chosenDesktop = argv[i] + flag.size();
    }
    return RUN_ALL_TESTS();
}
