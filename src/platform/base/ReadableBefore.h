#pragma once

#include <chrono>

namespace orvanta {

/// Waits until `descriptor` has something to read (or its peer has gone), or until
/// `deadline`: true in the first case, false when the deadline came first or the wait failed.
/// A signal that interrupts the wait does not end it.
bool readableBefore(int descriptor, std::chrono::steady_clock::time_point deadline);

} // namespace orvanta
