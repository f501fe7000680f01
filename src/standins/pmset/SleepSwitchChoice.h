#pragma once

#include "SleepSwitch.h"
#include "SystemdManager.h"
#include "UnitStates.h"

#include <filesystem>
#include <memory>

namespace orvanta {

/// Whether systemd is the running init: it creates `marker` (/run/systemd/system) at boot.
bool systemdIsRunning(const std::filesystem::path& marker = "/run/systemd/system");

/// The backend for this run: systemd's when it is the running init, the settings file
/// elsewhere. Chosen at each run, since the same program serves booted hosts and containers.
std::unique_ptr<SleepSwitch> chooseSleepSwitch(UnitStates& states, SystemdManager& systemd);

} // namespace orvanta
