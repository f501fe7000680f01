#pragma once

#include "platform/power/PowerSources.h"

#include <cstdint>

namespace orvanta {

/// Whether the machine's power sources and thermal state allow keeping it awake with the lid
/// closed, read from `provider`. Never throws: every problem reading the platform answers
/// false.
bool powerPermits(bool onlyOnPower, std::int64_t batteryLimit, PowerSourceProvider& provider);

/// The same, read from this machine (a fresh SystemPowerSources each call).
bool powerPermits(bool onlyOnPower, std::int64_t batteryLimit);

} // namespace orvanta
