/*
 * Tests for the marker directory on each call to pick the backend; a failed lstat or a symlink
 * there selects the settings file.
 */
#include "SettingsFileSwitch.h"
#include "SleepSwitchChoice.h"
#include "SystemdSleepSwitch.h"

#include <sys/stat.h>

namespace orvanta {

bool systemdIsRunning(const std::filesystem::path& marker) {
    struct stat status {};
    return ::lstat(marker.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

std::unique_ptr<SleepSwitch> chooseSleepSwitch(UnitStates& states, SystemdManager& systemd) {
    if (systemdIsRunning()) {
        // Keeps references to both arguments, which must outlive it.
        return std::make_unique<SystemdSleepSwitch>(states, systemd);
    }
    return std::make_unique<SettingsFileSwitch>(SettingsFileSwitch::defaultFolder());
}

} // namespace orvanta
