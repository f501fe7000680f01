#pragma once

#include <functional>
#include <string>

namespace orvanta::test {

/// Starts something that a test needs around the product (a container, a user's service
/// manager, a desktop) with `start`, which is told which try it is (1 for the first) and
/// returns "" once `what` is up, else what went wrong. One that fails its own start is started
/// again, `starts` times in all, each failure said on standard output: a test judges the
/// product, never whether its surroundings came up on a busy machine. Returns "" once started,
/// else the last failure.
std::string startEnvironment(const std::string& what,
                             const std::function<std::string(int start)>& start, int starts = 3);

} // namespace orvanta::test
