#pragma once

#include <chrono>

namespace orvanta::test {

/// How many times longer than a quiet machine of eight cores this one may take to do the same
/// work: ORVANTA_TEST_PATIENCE when set (a number of at least 1), else worked out from the
/// cores this process may run on and the load of the machine, between 1 and 8.
double patienceFactor();

/// A test's bound on a wait that only a hang should reach, scaled by patienceFactor(). The one
/// place where the suite's patience grows with the machine; bounds that the product itself
/// promises are measured against as written, never passed through here.
std::chrono::milliseconds patient(std::chrono::milliseconds bound);

} // namespace orvanta::test
