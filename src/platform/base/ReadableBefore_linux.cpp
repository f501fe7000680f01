/*
 * Polls one descriptor, working out the time left anew in each round so that interruptions do not
 * stretch the wait.
 */
#include "ReadableBefore.h"

#include <cerrno>
#include <poll.h>

namespace orvanta {

bool readableBefore(int descriptor, std::chrono::steady_clock::time_point deadline) {
    pollfd watched{descriptor, POLLIN, 0};
    for (;;) {
        // Rounded up, 0.3 ms left still waits 1 ms; rounded down, it would give up before the
        // deadline.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        const int ready = ::poll(&watched, 1, static_cast<int>(left.count()));
        if (ready > 0) {
            return true;
        }
        if (ready == 0 || errno != EINTR) {
            return false;
        }
    }
}

} // namespace orvanta
