/*
 * Joins both clock fields into one number: 12 s and 500000000 ns give 12.5.
 */
#include "BootClock.h"

#include <ctime>

namespace orvanta {

double SystemBootClock::now() {
    timespec time{};
    clock_gettime(CLOCK_BOOTTIME, &time);
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) / 1e9;
}

} // namespace orvanta
