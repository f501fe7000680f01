#pragma once

#include "SystemContainer.h"

#include <string>
#include <vector>

namespace orvanta::test {

/// The build's programs as paths inside a container (under SystemContainer::buildMount).
struct BuiltPrograms {
    std::string helper;
    std::string pmset;
    std::string orvantactl;
    std::string app;
    std::string opener;
    std::string client;
};
BuiltPrograms builtPrograms();

/// Where installPrograms puts its copies inside the container.
inline const std::string copiesRoot = "/opt/orvanta-systest";

/// Root-owned copies (0755) of the build's programs under copiesRoot, keeping their places
/// relative to each other (the tool finds the opener, the opener the app, by those places),
/// so that users other than root run them wherever the build tree lies. Returns their paths.
BuiltPrograms installPrograms(const SystemContainer& container);

/// A power-supply tree bound over /sys/class/power_supply (mains online, an internal battery
/// at 80 %) and an empty thermal tree over /sys/class/thermal, as a laptop on its charger.
void fakeLaptopPower(const SystemContainer& container);

inline const std::vector<std::string> sleepTargets = {"sleep.target", "suspend.target",
                                                      "hibernate.target", "hybrid-sleep.target",
                                                      "suspend-then-hibernate.target"};
inline const std::string helperSocket = "/run/orvanta/com.kestrova.orvanta.closedlid-helper";
inline const std::string recoveryRecord = "/var/lib/orvanta/ClosedLid/restore-sleep";

/// Everything through which sleep is switched off or on, as systemd and logind report it.
struct SleepSwitches {
    /// `systemctl is-enabled` of each of sleepTargets, in that order.
    std::vector<std::string> targets;
    std::string handleLidSwitch;
    std::string handleLidSwitchExternalPower;
    std::string handleLidSwitchDocked;
    std::string canSuspend;

    bool operator==(const SleepSwitches&) const = default;
};
SleepSwitches sleepSwitches(const SystemContainer& container);
/// All five targets masked for this boot only, the lid ignored in every state, CanSuspend "no".
SleepSwitches sleepSwitchedOff();
std::string describe(const SleepSwitches& switches);

/// The last lines of the container's journal, for a failure's message.
std::string journal(const SystemContainer& container, int lines = 40);

bool fileExists(const SystemContainer& container, const std::string& path);

} // namespace orvanta::test
