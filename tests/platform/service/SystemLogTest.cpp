/*
 * Checks the exact text of a log line for a fixed moment.
 */
#include "platform/service/SystemLog.h"

#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>

namespace orvanta::test {
namespace {

TEST(SystemLogTest, LineHasTheTimeToTheMillisecondProgramProcessAndThread) {
    // Pins the time zone so local time gives the same hour on every machine.
    setenv("TZ", "UTC", 1);
    tzset();
    using namespace std::chrono;
    auto when =
        sys_days{year{2024} / 3 / 5} + hours{7} + minutes{8} + seconds{9} + milliseconds{42};
    EXPECT_EQ(formatLogLine(when, "OrvantaClosedLidHelper", 12, 345,
                            "Orvanta closed-lid recovery will retry."),
              "2024-03-05 07:08:09.042 OrvantaClosedLidHelper[12:345] Orvanta closed-lid "
              "recovery will retry.\n");
    // 42.999 milliseconds still print as 042: the fraction is cut, not rounded to 043.
    EXPECT_EQ(formatLogLine(when + microseconds{999}, "P", 1, 1, "t"),
              "2024-03-05 07:08:09.042 P[1:1] t\n");
}

} // namespace
} // namespace orvanta::test
