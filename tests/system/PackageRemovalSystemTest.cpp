// Removing or purging the installed package, on a booted system: whatever state the helper was
// left in, sleep is switched back on and nothing of the package keeps running; an upgrade keeps
// the apps and their lease.

#include "InstalledPackage.h"
#include "Logind.h"
#include "tests/support/Eventually.h"

#include <chrono>
#include <gtest/gtest.h>
#include <iostream>
#include <sstream>
#include <thread>

namespace orvanta::test {
namespace {

using namespace std::chrono_literals;

constexpr uid_t bob = 4343;
constexpr uid_t carol = 4344;

class PackageRemovalSystemTest : public InstalledPackageTest {
protected:
    /// bob's app, started by orvantactl with no service manager of bob's, keeps a session and
    /// with it the helper's lease: sleep is switched off.
    void holdTheLease() {
        addUserWithoutServiceManager("bob", bob);
        auto started = container->run({"orvantactl", "start", "--minutes", "30"}, as("bob", bob));
        ASSERT_EQ(started.status, 0) << started.err;
        ASSERT_TRUE(
            eventually([&] { return sleepSwitches(*container) == sleepSwitchedOff(); }, 30s))
            << describe(sleepSwitches(*container)) << "\n"
            << helperReport();
        ASSERT_TRUE(fileExists(*container, recoveryRecord));
    }
};

/// How the helper was left when the package went, and how it went.
struct Removal {
    const char* name;
    /// A drop-in for the helper's unit, applied before the helper is killed.
    const char* unitSettings;
    /// The unit's ActiveState once the helper is killed; empty: removed at once, whatever it is.
    const char* stoppedState;
    const char* dpkgAction;
    /// The recovery record is lost once the helper is killed: only the power command's memory
    /// of its masks is left.
    bool recordLost = false;
};

void PrintTo(const Removal& removal, std::ostream* out) {
    *out << removal.name;
}

class RemovalAfterAKilledHelper : public PackageRemovalSystemTest,
                                  public ::testing::WithParamInterface<Removal> {};

TEST_P(RemovalAfterAKilledHelper, SwitchesSleepBackOnAndLeavesNothingOfItBehind) {
    const Removal& removal = GetParam();
    holdTheLease();
    if (*removal.unitSettings != '\0') {
        container->writeFile("/run/systemd/system/" + helperUnit + ".d/systest.conf",
                             removal.unitSettings);
        container->check({"systemctl", "daemon-reload"});
    }
    container->check({"systemctl", "kill", "--kill-whom=main", "--signal=SIGKILL", helperUnit});
    if (*removal.stoppedState != '\0') {
        ASSERT_TRUE(eventually([&] { return unitProperty("ActiveState") == removal.stoppedState; }))
            << helperReport();
    }
    if (removal.recordLost) {
        container->check({"rm", recoveryRecord});
    }

    auto removed = packageCommand({"dpkg", removal.dpkgAction, "orvanta"});
    ASSERT_EQ(removed.status, 0) << removed.out << removed.err;

    EXPECT_EQ(describe(sleepSwitches(*container)), describe(before));
    for (const std::string& path :
         {dropIn, recoveryRecord, maskMemory, app, std::string("/usr/libexec/orvanta/pmset")}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(fileExists(*container, path));
    }
    EXPECT_EQ(processesRunning(app), "");
    EXPECT_FALSE(orvantaLockHeld());
}

INSTANTIATE_TEST_SUITE_P(
    HelperStates, RemovalAfterAKilledHelper,
    ::testing::Values(
        // Killed, and removed before (or as) its unit starts it again.
        Removal{"KilledThenPurged", "", "", "--purge"},
        Removal{"InItsRestartPauseThenPurged", "[Service]\nRestartSec=1h\n", "activating",
                "--purge"},
        Removal{"InItsRestartPauseThenRemoved", "[Service]\nRestartSec=1h\n", "activating", "-r"},
        Removal{"FailedThenPurged", "[Service]\nRestart=no\n", "failed", "--purge"},
        // Without the unit's own restoration after the helper has ended (an empty
        // ExecStopPost= clears it), as when that restoration could not run: the removal is then
        // the one left to switch sleep back on, from the memory alone.
        Removal{"InItsRestartPauseWithOnlyTheMaskMemoryThenRemoved",
                "[Service]\nRestartSec=1h\nExecStopPost=\n", "activating", "-r", true}),
    [](const ::testing::TestParamInfo<Removal>& info) { return std::string(info.param.name); });

TEST_F(PackageRemovalSystemTest, ARemovalThatCannotSwitchSleepBackOnFailsAndKeepsThePackage) {
    holdTheLease();
    container->writeFile("/run/systemd/system/" + helperUnit + ".d/systest.conf",
                         "[Service]\nRestartSec=1h\n");
    container->check({"systemctl", "daemon-reload"});
    // The power command refuses a memory of its masks that is not a plain file, so it cannot
    // switch sleep back on: not after the helper has ended, nor at the removal.
    container->check({"sh", "-c", "rm \"$1\" && mkdir \"$1\"", "sh", maskMemory});
    container->check({"systemctl", "kill", "--kill-whom=main", "--signal=SIGKILL", helperUnit});

    auto removed = packageCommand({"dpkg", "-r", "orvanta"});
    EXPECT_NE(removed.status, 0);
    EXPECT_NE(removed.err.find("orvanta: cannot switch sleep back on; the package stays "
                               "installed, and its helper keeps trying.\n"),
              std::string::npos)
        << removed.err;
    EXPECT_EQ(container->run({"dpkg-query", "-W", "-f=${db:Status-Status}", "orvanta"}).out,
              "installed");
    EXPECT_TRUE(fileExists(*container, "/usr/libexec/orvanta/pmset"));
    EXPECT_TRUE(fileExists(*container, recoveryRecord));
}

TEST_F(PackageRemovalSystemTest, RemovalEndsEveryUsersAppButNoOtherProgram) {
    addUserWithoutServiceManager("bob", bob);
    addUserWithoutServiceManager("carol", carol);
    // A program of bob's own under the app's name, which removal must leave alone.
    container->check(
        {"install", "-m", "0755", "-o", "bob", "/usr/bin/sleep", "/home/bob/orvanta-app"});
    auto decoy = container->start({"/home/bob/orvanta-app", "600"}, as("bob", bob));
    for (auto [name, uid] : {std::pair{"bob", bob}, std::pair{"carol", carol}}) {
        auto started = container->run({"orvantactl", "start", "--minutes", "30"}, as(name, uid));
        ASSERT_EQ(started.status, 0) << name << ": " << started.err;
    }
    const std::string running = processesRunning(app);
    ASSERT_EQ(running.rfind("bob ", 0), 0u) << running;
    ASSERT_NE(running.find("\ncarol "), std::string::npos) << running;
    ASSERT_TRUE(eventually([&] { return orvantaLockHeld(); }));

    auto removed = packageCommand({"dpkg", "-r", "orvanta"});
    ASSERT_EQ(removed.status, 0) << removed.out << removed.err;

    EXPECT_EQ(processesRunning(app), "");
    EXPECT_FALSE(orvantaLockHeld());
    EXPECT_FALSE(decoy->wait(0ms)) << "bob's own program was ended";
    EXPECT_EQ(describe(sleepSwitches(*container)), describe(before));
}

TEST_F(PackageRemovalSystemTest, AnUpgradeKeepsTheAppsAndTheirLease) {
    holdTheLease();
    const std::string running = processesRunning(app);

    auto upgraded = packageCommand({"dpkg", "-i", packageInside()});
    ASSERT_EQ(upgraded.status, 0) << upgraded.out << upgraded.err;
    const auto done = std::chrono::steady_clock::now();

    EXPECT_EQ(processesRunning(app), running);
    EXPECT_TRUE(orvantaLockHeld());
    // The restarted helper serves the app's next renewal: the lease goes on.
    EXPECT_TRUE(eventually([&] { return sleepSwitches(*container) == sleepSwitchedOff(); }, 30s))
        << describe(sleepSwitches(*container)) << "\n"
        << helperReport();
    const std::chrono::duration<double> resumed = std::chrono::steady_clock::now() - done;
    std::cout << "sleep switched off again " << resumed.count() << " s after the upgrade\n";
    EXPECT_TRUE(fileExists(*container, recoveryRecord));
}

TEST_F(PackageRemovalSystemTest, AnUpgradeWithASessionHeldNeverLetsTheLidSuspend) {
    holdTheLease();
    const std::string helperBefore = unitProperty("MainPID");
    // Every 20 ms: logind's lid setting and the five targets' states, a line each, until told.
    const std::string samples = "/run/orvanta-systest/samples";
    const std::string done = "/run/orvanta-systest/sampled";
    std::string targets;
    for (const auto& target : sleepTargets) {
        targets += " " + target;
    }
    auto sampler = container->start(
        {"/bin/sh", "-c",
         "while [ ! -e " + done +
             " ]; do "
             "lid=$(busctl get-property org.freedesktop.login1 /org/freedesktop/login1 "
             "org.freedesktop.login1.Manager HandleLidSwitch); "
             "masks=$(systemctl is-enabled" +
             targets + " | tr '\\n' ' '); echo \"$lid $masks\" >> " + samples +
             "; sleep 0.02; done"});
    ASSERT_TRUE(eventually([&] { return fileExists(*container, samples); }));

    auto upgraded = packageCommand({"dpkg", "-i", packageInside()});
    ASSERT_EQ(upgraded.status, 0) << upgraded.out << upgraded.err;
    // The new helper serves, and has held sleep off for longer than the lease it took over
    // lasts without a renewal: the app's renewal has taken it up.
    ASSERT_TRUE(eventually([&] {
        const std::string pid = unitProperty("MainPID");
        return pid != "0" && pid != helperBefore && unitProperty("ActiveState") == "active";
    })) << helperReport();
    // Sampled for longer than the lease taken over lasts without a renewal (20 s, and a watchdog
    // step): a gap in the app's renewals would show as sleep switched back on.
    std::this_thread::sleep_for(25s);
    container->writeFile(done, "");
    EXPECT_EQ(sampler->wait(10s), std::optional<int>(0));

    std::string expected = "s \"ignore\"";
    for (std::size_t i = 0; i < sleepTargets.size(); ++i) {
        expected += " masked-runtime";
    }
    expected += " ";
    std::istringstream lines(container->check({"cat", samples}));
    int count = 0;
    int held = 0;
    std::string firstOther;
    for (std::string line; std::getline(lines, line); ++count) {
        if (line == expected) {
            ++held;
        } else if (firstOther.empty()) {
            firstOther = "sample " + std::to_string(count) + ": " + line;
        }
    }
    std::cout << count << " samples, " << held << " with the lid ignored and sleep masked\n";
    EXPECT_GT(count, 100);
    EXPECT_EQ(held, count) << firstOther << "\n" << helperReport();
    EXPECT_EQ(describe(sleepSwitches(*container)), describe(sleepSwitchedOff()));
    EXPECT_TRUE(fileExists(*container, recoveryRecord));
    EXPECT_EQ(unitProperty("NRestarts"), "1") << "the new helper came from the hand-over";
}

TEST_F(PackageRemovalSystemTest, APurgeWhileThePackagesMasksAreInPlaceKeepsTheirMemoryAndSaysSo) {
    // The package's power command, kept aside, switches sleep off once the package is removed:
    // the masks and their memory are then there when the purge comes.
    const std::string pmset = "/root/orvanta-pmset";
    container->check({"cp", "/usr/libexec/orvanta/pmset", pmset});
    auto removed = packageCommand({"dpkg", "-r", "orvanta"});
    ASSERT_EQ(removed.status, 0) << removed.out << removed.err;
    container->check({pmset, "-a", "disablesleep", "1"});
    // logind reads its drop-in again on its own time.
    ASSERT_TRUE(eventually([&] { return sleepSwitches(*container) == sleepSwitchedOff(); }))
        << describe(sleepSwitches(*container));
    ASSERT_TRUE(fileExists(*container, maskMemory));

    auto purged = packageCommand({"dpkg", "--purge", "orvanta"});
    ASSERT_EQ(purged.status, 0) << purged.out << purged.err;
    EXPECT_NE(purged.err.find("orvanta: sleep masks made by the package are still in place; "
                              "/run/orvanta-power/sleep-masks, which lists them, stays until the "
                              "next boot.\n"),
              std::string::npos)
        << purged.err;
    EXPECT_TRUE(fileExists(*container, maskMemory));
    EXPECT_FALSE(fileExists(*container, "/var/lib/orvanta"));
    // The memory kept still tells the package's masks from an administrator's.
    container->check({pmset, "-a", "disablesleep", "0"});
    EXPECT_TRUE(eventually([&] { return sleepSwitches(*container) == before; }))
        << describe(sleepSwitches(*container));
}

} // namespace
} // namespace orvanta::test
