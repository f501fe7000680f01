#pragma once

#include <cstdint>
#include <optional>

namespace orvanta::ClosedLidProtection {

/// Whether the power and thermal situation allows keeping the machine awake with its lid
/// closed. Pure; accepts any battery limit, including ones the lease itself refuses.
bool permits(bool hasBattery, bool onMains, bool knownSupply, std::optional<double> batteryPercent,
             bool onlyOnPower, std::int64_t batteryLimit, bool criticalThermal);

} // namespace orvanta::ClosedLidProtection
