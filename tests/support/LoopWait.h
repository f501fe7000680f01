#pragma once

#include "Patience.h"

#include <asio/io_context.hpp>
#include <chrono>
#include <functional>

namespace orvanta::test {

/// Runs `context`'s loop in short turns until `condition` holds (true) or `timeout`, scaled by
/// patient(), has passed (false): the waits of tests whose subject works on that loop.
inline bool runLoopUntil(asio::io_context& context, const std::function<bool()>& condition,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + patient(timeout);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        context.restart();
        context.run_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace orvanta::test
