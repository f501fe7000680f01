/*
 * Implements the clock with CLOCK_REALTIME, shifted to the 2001 reference date, and nanosleep.
 */
#include "WallClock.h"

#include <cerrno>
#include <cmath>
#include <ctime>

namespace orvanta {

double SystemWallClock::now() {
    timespec time{};
    clock_gettime(CLOCK_REALTIME, &time);
    return static_cast<double>(time.tv_sec) - referenceDateSinceUnixEpoch +
           static_cast<double>(time.tv_nsec) / 1e9;
}

void SystemWallClock::sleep(double seconds) {
    // Written as a negation so that NaN returns here too.
    if (!(seconds > 0)) {
        return;
    }
    // 2.25 becomes 2 s and 250000000 ns, as tv_nsec must stay below one second.
    double whole = std::floor(seconds);
    timespec remaining{static_cast<time_t>(whole), static_cast<long>((seconds - whole) * 1e9)};
    // A signal that interrupts the pause must not shorten it.
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
}

} // namespace orvanta
