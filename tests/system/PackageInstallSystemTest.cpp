// The Debian package installed into a booted system: the sandboxed helper runs, every user's
// app runs as that user's service and drives the helper, and purging takes everything away.
// The package is the one scripts/package built; without it these tests skip.

#include "EnvironmentStart.h"
#include "InstalledPackage.h"
#include "Logind.h"
#include "tests/support/Eventually.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <iostream>

namespace orvanta::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr uid_t alice = 4242;
const std::vector<std::string> sleepTargets = {"sleep.target", "suspend.target", "hibernate.target",
                                               "hybrid-sleep.target",
                                               "suspend-then-hibernate.target"};
const std::string dropIn = "/run/systemd/logind.conf.d/orvanta-power.conf";

// What the app and the helper do after a request (the app's lock, its first renewal through
// the sandboxed helper and pmset) takes far less; only a hang reaches this.
constexpr auto settleBound = 20s;

class PackageInstallSystemTest : public PackageSystemTest {
protected:
    void SetUp() override {
        PackageSystemTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        const auto started = std::chrono::steady_clock::now();
        auto installed = installPackage();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
        ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
        installLog = installed.out + installed.err;
        std::cout << "apt-get install of the package: " << took.count() << " s\n";
    }

    /// What the service manager and the journal say of the helper, for failure messages.
    std::string helperReport() const {
        return container->run({"systemctl", "status", "--no-pager", helperUnit}).out +
               container->run({"journalctl", "--no-pager", "-b", "-u", helperUnit}).out;
    }

    std::string unitFileStates() const {
        std::vector<std::string> args = {"systemctl", "is-enabled"};
        args.insert(args.end(), sleepTargets.begin(), sleepTargets.end());
        return container->run(args).out;
    }
    bool sleepMasked() const {
        return unitFileStates() == "masked-runtime\nmasked-runtime\nmasked-runtime\n"
                                   "masked-runtime\nmasked-runtime\n";
    }
    bool sleepAllowed() const {
        std::string states = unitFileStates();
        return states.find("masked") == std::string::npos &&
               container->run({"test", "-e", dropIn}).status != 0;
    }

    /// A machine on mains power with an internal battery at 80 %, bound over
    /// /sys/class/power_supply, which the container shares with the host (that may have no
    /// battery at all, and the helper's power policy refuses a machine without one). The
    /// helper is restarted so that its own mount namespace starts with the bound folder.
    void fakeMainsPower() const {
        container->check({"/bin/sh", "-c",
                          "set -e\n"
                          "f=/run/orvanta-systest-power\n"
                          "mkdir -p $f/AC $f/BAT0\n"
                          "echo Mains > $f/AC/type; echo 1 > $f/AC/online\n"
                          "echo Battery > $f/BAT0/type; echo System > $f/BAT0/scope\n"
                          "echo 80 > $f/BAT0/capacity\n"
                          "mount --bind $f /sys/class/power_supply\n"});
        container->check({"systemctl", "restart", helperUnit});
    }

    /// alice with lingering on, so that her service manager runs with no one logged in. Skips
    /// the test, saying why, when her manager does not come up.
    void addLingeringAlice() const {
        container->addUser("alice", alice);
        // Her app runs in her service manager, outside any session: the package's rule lets
        // her take the sleep lock once she is in its group.
        container->check({"adduser", "--quiet", "alice", "orvanta"});
        container->check({"loginctl", "enable-linger", "alice"});
        // Her manager's unit may be active before the manager has started its own units (the
        // app's among them) and answers requests: wait for its own word that start-up is over.
        // Asked as alice, as the opener asks it: `--machine=alice@` would start a login
        // session of its own for every question, which a busy machine may fail to give.
        const std::string manager = "user@4242.service";
        const std::string failure = startEnvironment(manager, [&](int start) -> std::string {
            if (start > 1) {
                container->run({"systemctl", "restart", manager});
            }
            std::string state;
            if (eventually(
                    [&] {
                        state = container
                                    ->run({"systemctl", "--user", "is-system-running", "--wait"},
                                          asAlice())
                                    .out;
                        return state == "running\n" || state == "degraded\n";
                    },
                    60s)) {
                return "";
            }
            return "alice's service manager did not come up (it says \"" + state + "\")\n" +
                   container->run({"systemctl", "status", "--no-pager", manager}).out +
                   container->run({"journalctl", "--no-pager", "-b", "-n", "40"}).out;
        });
        if (!failure.empty()) {
            GTEST_SKIP() << failure;
        }
    }

    SystemContainer::RunOptions asAlice() const {
        SystemContainer::RunOptions options;
        options.uid = alice;
        options.env = {{"HOME", "/home/alice"},
                       {"XDG_RUNTIME_DIR", "/run/user/4242"},
                       {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/4242/bus"}};
        return options;
    }

    std::string installLog;

    bool orvantaInhibitorHeld() const {
        auto held = inhibitors(*container);
        return std::any_of(held.begin(), held.end(), [](const Inhibitor& inhibitor) {
            return inhibitor.who == "Orvanta" && inhibitor.uid == alice;
        });
    }
};

TEST_F(PackageInstallSystemTest, StartsTheSandboxedHelperServingItsSocket) {
    ASSERT_EQ(container->run({"systemctl", "is-active", helperUnit}).out, "active\n")
        << helperReport() << installLog;
    EXPECT_EQ(container->run({"systemctl", "is-enabled", helperUnit}).out, "enabled\n");
    EXPECT_EQ(container->check(
                  {"stat", "-c", "%U %a %F", "/run/orvanta/com.kestrova.orvanta.closedlid-helper"}),
              "root 666 socket\n");
    EXPECT_EQ(container->check({"stat", "-c", "%U %a", "/var/lib/orvanta"}), "root 700\n");
    auto rating = container->run({"systemd-analyze", "security", "--no-pager", helperUnit});
    EXPECT_NE(rating.out.find("Overall exposure level for " + helperUnit + ": 1."),
              std::string::npos)
        << rating.out;
    EXPECT_TRUE(sleepAllowed()) << unitFileStates();
}

TEST_F(PackageInstallSystemTest, TheUsersAppServesOrvantactlAndTheHelperSwitchesSleepOff) {
    fakeMainsPower();
    addLingeringAlice();
    if (IsSkipped()) {
        return;
    }
    auto started = container->run({"orvantactl", "start", "--minutes", "30"}, asAlice());
    EXPECT_EQ(started.status, 0) << started.err;
    EXPECT_EQ(started.err, "");
    auto active =
        container->run({"systemctl", "--user", "is-active", "orvanta-app.service"}, asAlice());
    EXPECT_EQ(active.out, "active\n") << active.err;
    EXPECT_TRUE(eventually([&] { return orvantaInhibitorHeld(); }, settleBound));
    // The receipt comes before the sleep lock is held, and the status says the session keeps
    // the machine awake only once it is: right after `start` it may still say otherwise.
    std::string status;
    EXPECT_TRUE(eventually(
        [&] {
            status = container->run({"orvantactl", "status"}, asAlice()).out;
            return status.rfind("Orvanta is keeping this Mac awake for another ", 0) == 0;
        },
        settleBound))
        << status;

    // The app's closed-lid renewals reach the helper inside its sandbox.
    EXPECT_TRUE(eventually([&] { return sleepMasked(); }, settleBound))
        << unitFileStates() << helperReport()
        << container->run({"journalctl", "--no-pager", "-b", "_UID=4242"}).out;
    EXPECT_EQ(container->run({"test", "-f", dropIn}).status, 0);
    EXPECT_EQ(managerString(*container, "HandleLidSwitch"), "ignore");

    container->check({"systemctl", "stop", helperUnit});
    EXPECT_TRUE(sleepAllowed()) << unitFileStates() << helperReport();
    EXPECT_NE(managerString(*container, "HandleLidSwitch"), "ignore");
}

TEST_F(PackageInstallSystemTest, PurgeLeavesNothingBehind) {
    fakeMainsPower();
    addLingeringAlice();
    if (IsSkipped()) {
        return;
    }
    container->check({"orvantactl", "start", "--minutes", "30"}, asAlice());
    ASSERT_TRUE(eventually([&] { return sleepMasked(); }, settleBound)) << unitFileStates();
    ASSERT_TRUE(eventually([&] { return orvantaInhibitorHeld(); }, settleBound));

    auto purged = packageCommand({"apt-get", "purge", "-y", "orvanta"});
    ASSERT_EQ(purged.status, 0) << purged.out << purged.err;

    for (const char* path :
         {"/lib/systemd/system/OrvantaClosedLidHelper.service",
          "/usr/lib/systemd/user/orvanta-app.service",
          "/etc/systemd/user/default.target.wants/orvanta-app.service", "/usr/bin/orvantactl",
          "/usr/bin/orvanta-app", "/usr/sbin/OrvantaClosedLidHelper", "/usr/libexec/orvanta",
          "/var/lib/orvanta", "/run/orvanta", "/run/orvanta-power",
          "/run/orvanta-power-command.lock", "/usr/share/polkit-1/rules.d/orvanta.rules"}) {
        SCOPED_TRACE(path);
        EXPECT_NE(container->run({"test", "-e", path}).status, 0);
    }
    // The group and its members are the administrator's, and stay for a new install.
    EXPECT_EQ(container->run({"id", "-nG", "alice"}).out, "alice orvanta\n");
    EXPECT_TRUE(sleepAllowed()) << unitFileStates();
    EXPECT_FALSE(orvantaInhibitorHeld());
    EXPECT_NE(container->run({"pgrep", "-u", "alice", "-x", "orvanta-app"}).status, 0);
    // A purged package is no longer known to dpkg at all.
    auto known = container->run({"dpkg-query", "-W", "orvanta"});
    EXPECT_NE(known.status, 0) << known.out;
}

} // namespace
} // namespace orvanta::test
