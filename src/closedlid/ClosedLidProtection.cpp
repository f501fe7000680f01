#include "ClosedLidProtection.h"

#include <cmath>

namespace orvanta::ClosedLidProtection {

bool permits(bool hasBattery, bool onMains, bool knownSupply, std::optional<double> batteryPercent,
             bool onlyOnPower, std::int64_t batteryLimit, bool criticalThermal) {
    if (criticalThermal) {
        return false;
    }
    // A desktop, or a machine fed by something other than mains or its battery, is never kept
    // awake with its lid closed.
    if (!hasBattery || !knownSupply) {
        return false;
    }
    if (onMains) {
        return true;
    }
    if (onlyOnPower) {
        return false;
    }
    if (batteryLimit == 0) {
        return true;
    }
    if (!batteryPercent) {
        return false;
    }
    const double percent = *batteryPercent;
    if (!std::isfinite(percent) || percent < 0.0 || percent > 100.0) {
        return false;
    }
    return percent > static_cast<double>(batteryLimit);
}

} // namespace orvanta::ClosedLidProtection
