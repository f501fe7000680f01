#pragma once

#include <string_view>

namespace orvanta::ClosedLidPowerSettings {

/// Reads the power-management command's settings listing: true when it says sleep is
/// switched off. Strict: throws ClosedLidError(unavailable) for anything that is not a listing
/// or whose SleepDisabled line is ambiguous or malformed.
bool sleepDisabled(std::string_view in);

} // namespace orvanta::ClosedLidPowerSettings
