#pragma once

namespace orvanta {

/// Seconds since boot on a clock that never jumps with wall-clock changes (CLOCK_MONOTONIC).
double systemUptime();

} // namespace orvanta
