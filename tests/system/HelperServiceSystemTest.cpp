// The closed-lid helper as a service of the booted systemd, through the project's own unit:
// a helper killed while it holds the lease is started again by the unit's restart policy, and
// the new one switches sleep back on and removes the recovery record, every time.

#include "Logind.h"
#include "OrvantaInContainer.h"
#include "SystemContainer.h"
#include "tests/support/Eventually.h"
#include "tests/support/FileText.h"

#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace orvanta::test {
namespace {

using namespace std::chrono_literals;

constexpr uid_t nobody = 65534;
const std::string unit = "OrvantaClosedLidHelper.service";

std::string readableText(const char* path) {
    if (auto text = fileText(path)) {
        return *text;
    }
    throw std::runtime_error(std::string("cannot read ") + path);
}

/// The project's unit with ExecStart pointed at the build tree, since the container's /usr is
/// the host's, read-only, and nothing else changed but the leak check of a sanitizer build.
std::string unitForBuildTree() {
    std::ifstream in(ORVANTA_SYSTEST_HELPER_UNIT);
    if (!in) {
        throw std::runtime_error(std::string("cannot read ") + ORVANTA_SYSTEST_HELPER_UNIT);
    }
    std::ostringstream text;
    int execStarts = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("ExecStart=", 0) == 0) {
            // A sanitizer build's leak check stops the world with ptrace, which the unit's
            // system call filter refuses, so every program would fail at its exit; the
            // setting means nothing to a build without sanitizers.
            line =
                "ExecStart=" + builtPrograms().helper + "\nEnvironment=ASAN_OPTIONS=detect_leaks=0";
            ++execStarts;
        }
        if (line.rfind("ExecStopPost=+", 0) == 0) {
            // Beside the build's power command, which it runs.
            line = "ExecStopPost=+" +
                   (std::filesystem::path(builtPrograms().pmset).parent_path() / "helper-stopped")
                       .string();
        }
        text << line << '\n';
    }
    if (execStarts != 1) {
        throw std::runtime_error("the unit has " + std::to_string(execStarts) +
                                 " ExecStart= lines, not one");
    }
    return text.str();
}

/// Installs the project's unit for the build tree and starts it. The sandboxed unit may write
/// only what its tmpfiles entry makes, so that entry is applied first, as an install applies it.
void startService(const SystemContainer& container) {
    container.writeFile("/run/tmpfiles.d/orvanta.conf",
                        readableText(ORVANTA_SYSTEST_HELPER_TMPFILES));
    container.check({"systemd-tmpfiles", "--create", "orvanta.conf"});
    container.writeFile("/run/systemd/system/" + unit, unitForBuildTree());
    container.check({"systemctl", "daemon-reload"});
    container.check({"systemctl", "start", unit});
}

std::string unitProperty(const SystemContainer& container, const std::string& property) {
    std::string value = container.check({"systemctl", "show", "--value", "-p", property, unit});
    if (!value.empty() && value.back() == '\n') {
        value.pop_back();
    }
    return value;
}

/// A client that holds the lease, once the helper takes connections and has done its
/// recovery; none when that did not happen within a few seconds.
std::unique_ptr<ContainerProcess> takeLease(const SystemContainer& container,
                                            const std::string& client, std::string& lastReply) {
    SystemContainer::RunOptions asNobody;
    asNobody.uid = nobody;
    std::unique_ptr<ContainerProcess> holder;
    bool active = eventually(
        [&] {
            // A helper just started refuses renewals until its recovery is done, and a socket
            // left by the killed one refuses connections until the new one replaces it.
            if (!holder || holder->wait(0ms)) {
                holder = container.start({client}, asNobody);
            }
            try {
                holder->io().write("renew 0 0 20\n");
            } catch (const std::system_error&) {
                holder.reset();
                return false;
            }
            auto reply = holder->io().readLine(5s);
            lastReply = reply.value_or("(no reply)");
            if (reply == "true active") {
                return true;
            }
            if (!reply || *reply == "closed") {
                holder.reset();
            }
            return false;
        },
        15s);
    return active ? std::move(holder) : nullptr;
}

class HelperServiceSystemTest : public SystemContainerTest {};

TEST_F(HelperServiceSystemTest, AHelperKilledWhileHoldingTheLeaseIsRestartedAndRestoresSleep) {
    BuiltPrograms copies = installPrograms(*container);
    fakeLaptopPower(*container);
    container->fakeSleepStates();
    const SleepSwitches before = sleepSwitches(*container);
    ASSERT_EQ(before.canSuspend, "yes");

    startService(*container);

    constexpr int rounds = 20;
    int restored = 0;
    for (int round = 1; round <= rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::string lastReply;
        auto client = takeLease(*container, copies.client, lastReply);
        ASSERT_TRUE(client) << "last reply: " << lastReply << "\n"
                            << container->run({"journalctl", "--no-pager", "-n", "30"}).out;
        ASSERT_EQ(describe(sleepSwitches(*container)), describe(sleepSwitchedOff()));
        ASSERT_TRUE(fileExists(*container, recoveryRecord));

        std::string killed = unitProperty(*container, "MainPID");
        container->check({"systemctl", "kill", "--kill-whom=main", "--signal=SIGKILL", unit});
        // The client reads the connection only for a request: the next one finds it ended.
        client->io().write("renew 0 0 20\n");
        EXPECT_EQ(client->io().readLine(10s), "closed");

        bool back = eventually(
            [&] {
                std::string pid = unitProperty(*container, "MainPID");
                return pid != "0" && pid != killed &&
                       unitProperty(*container, "ActiveState") == "active" &&
                       !fileExists(*container, recoveryRecord) &&
                       sleepSwitches(*container) == before;
            },
            20s);
        ASSERT_TRUE(back)
            << "now: " << describe(sleepSwitches(*container)) << "\nunit "
            << unitProperty(*container, "ActiveState") << "/"
            << unitProperty(*container, "SubState") << ", record "
            << (fileExists(*container, recoveryRecord) ? "present" : "absent") << "\n"
            << container->run({"journalctl", "-u", unit, "--no-pager", "-n", "20"}).out;
        ++restored;
    }
    EXPECT_EQ(restored, rounds);
    EXPECT_EQ(unitProperty(*container, "NRestarts"), std::to_string(rounds));
}

// The service manager's default start limit (five starts in ten seconds) would leave a helper
// that crashed in a burst stopped for good, and with it any sleep it had switched off.
TEST_F(HelperServiceSystemTest, ABurstOfCrashesNeverStopsTheRestarts) {
    installPrograms(*container);
    startService(*container);

    constexpr int crashes = 8;
    std::string killed = "0";
    // Running again: ready, with a main process other than the one just killed (systemd still
    // calls the unit active for a moment after its main process was killed).
    const auto runningAgain = [&] {
        return eventually(
            [&] {
                const std::string pid = unitProperty(*container, "MainPID");
                return pid != "0" && pid != killed &&
                       unitProperty(*container, "ActiveState") == "active";
            },
            10s);
    };
    for (int crash = 1; crash <= crashes; ++crash) {
        SCOPED_TRACE("crash " + std::to_string(crash));
        ASSERT_TRUE(runningAgain()) << unitProperty(*container, "ActiveState") << "/"
                                    << unitProperty(*container, "SubState");
        killed = unitProperty(*container, "MainPID");
        container->check({"systemctl", "kill", "--kill-whom=main", "--signal=SIGKILL", unit});
    }
    EXPECT_TRUE(runningAgain())
        << container->run({"journalctl", "-u", unit, "--no-pager", "-n", "20"}).out;
    EXPECT_EQ(unitProperty(*container, "NRestarts"), std::to_string(crashes));
}

TEST_F(HelperServiceSystemTest, AStopWhoseRestorationFailsStillEndsWithSleepSwitchedOn) {
    BuiltPrograms copies = installPrograms(*container);
    fakeLaptopPower(*container);
    container->fakeSleepStates();
    const SleepSwitches before = sleepSwitches(*container);
    // A short stop time-out: the helper whose restoration failed is ended by it.
    container->writeFile("/run/systemd/system/" + unit + ".d/systest.conf",
                         "[Service]\nTimeoutStopSec=5s\n");
    startService(*container);
    std::string lastReply;
    auto client = takeLease(*container, copies.client, lastReply);
    ASSERT_TRUE(client) << "last reply: " << lastReply;
    ASSERT_EQ(describe(sleepSwitches(*container)), describe(sleepSwitchedOff()));

    // Every power command takes this lock before it switches: while it is held, the helper's
    // restoration at its stop fails, and so do its retries.
    auto holder = container->start({"/bin/sh", "-c",
                                    "exec 9</run/orvanta-power-command.lock && flock 9 && "
                                    "exec sleep 600"});
    ASSERT_TRUE(eventually([&] {
        return container->run({"flock", "-n", "/run/orvanta-power-command.lock", "true"}).status !=
               0;
    }));
    auto stopping = container->start({"systemctl", "stop", unit});
    ASSERT_TRUE(eventually(
        [&] {
            return container->run({"journalctl", "-u", unit, "--no-pager", "-o", "cat"})
                       .out.find("Orvanta closed-lid shutdown restoration will retry.") !=
                   std::string::npos;
        },
        20s));
    // The time-out ends the helper; what runs after it finds the lock free again.
    ASSERT_TRUE(
        eventually([&] { return unitProperty(*container, "SubState") == "stop-post"; }, 20s))
        << unitProperty(*container, "ActiveState") << "/" << unitProperty(*container, "SubState");
    holder->signal(SIGKILL);
    EXPECT_EQ(stopping->wait(30s), std::optional<int>(0));

    EXPECT_EQ(describe(sleepSwitches(*container)), describe(before));
    EXPECT_FALSE(fileExists(*container, recoveryRecord));
    EXPECT_NE(container->run({"journalctl", "-u", unit, "--no-pager", "-o", "cat"})
                  .out.find("switched sleep back on after the helper ended"),
              std::string::npos);
}

} // namespace
} // namespace orvanta::test
