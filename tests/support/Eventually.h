#pragma once

#include <chrono>
#include <functional>

namespace orvanta::test {

/// Checks `condition` until it holds (true) or `bound`, scaled by patient(), has passed (false):
/// the one wait of the tests on something that happens on its own time. Between checks it
/// sleeps, at first briefly and then up to 20 ms, so that a quick condition is seen soon and a
/// slow one is not checked in a busy loop.
bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds bound = std::chrono::seconds(10));

/// The same wait with `between` run between checks instead of the sleep: for a subject whose
/// work runs on the test's own event loop, which must be driven while the test waits.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds bound,
                const std::function<void()>& between);

} // namespace orvanta::test
