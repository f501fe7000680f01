#pragma once

#include "Eventually.h"

#include <asio/io_context.hpp>
#include <chrono>
#include <functional>

namespace orvanta::test {

/// eventually(), with `context`'s loop run in short turns between checks: the waits of tests
/// whose subject works on that loop.
inline bool runLoopUntil(asio::io_context& context, const std::function<bool()>& condition,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return eventually(condition, timeout, [&context] {
        context.restart();
        context.run_for(std::chrono::milliseconds(5));
    });
}

} // namespace orvanta::test
