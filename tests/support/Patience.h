#pragma once

#include <chrono>

namespace orvanta::test {

/// How many times longer than a quiet machine of eight cores this one may take to do the same
/// work: ORVANTA_TEST_PATIENCE when set (a number of at least 1), else worked out from the
/// cores this process may run on and the load of the machine, between 1 and 8.
double patienceFactor();

/// The factor for a process that may run on `cores` of the machine's `onlineCores`, whose load
/// (runnable tasks, averaged over a minute) is `load`: fewer cores than eight, and more work
/// than cores, stretch waits in proportion, never by more than 8.
double patienceFor(double cores, double onlineCores, double load);

/// A test's bound on a wait that only a hang should reach, scaled by patienceFactor(). The one
/// place where the suite's patience grows with the machine; bounds that the product itself
/// promises are measured against as written, never passed through here.
std::chrono::milliseconds patient(std::chrono::milliseconds bound);

} // namespace orvanta::test
