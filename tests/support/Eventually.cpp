/*
 * Polls a condition against a steady-clock deadline; the sleeping form hands its growing pause to
 * the general form.
 */
#include "Eventually.h"

#include "Patience.h"

#include <algorithm>
#include <thread>

namespace orvanta::test {

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds bound) {
    std::chrono::milliseconds pause(1);
    return eventually(condition, bound, [&pause] {
        std::this_thread::sleep_for(pause);
        pause = std::min<std::chrono::milliseconds>(pause * 2, std::chrono::milliseconds(20));
    });
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds bound,
                const std::function<void()>& between) {
    const auto deadline = std::chrono::steady_clock::now() + patient(bound);
    // The condition is checked before the deadline, so even a zero bound gets one check.
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        between();
    }
    return true;
}

} // namespace orvanta::test
