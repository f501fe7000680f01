/*
 * Builds a complete time-stamped line in memory, then hands it to standard error. The formatter
 * takes the time and ids as arguments, so its result depends only on them and the local time zone;
 * systemLog supplies the current values.
 */
#include "SystemLog.h"
#include "platform/base/DescriptorIo.h"

#include <cstdio>
#include <ctime>
#include <unistd.h>

namespace orvanta {

std::string formatLogLine(std::chrono::system_clock::time_point when, std::string_view program,
                          pid_t pid, pid_t tid, std::string_view text) {
    using namespace std::chrono;
    auto sinceEpoch = when.time_since_epoch();
    // Rounding down rather than toward zero keeps the milliseconds within 0 to 999 even before the
    // epoch: -1 ms becomes second -1 and 999 ms.
    auto secs = floor<seconds>(sinceEpoch);
    auto millis = duration_cast<milliseconds>(sinceEpoch - secs).count();
    std::time_t clock = static_cast<std::time_t>(secs.count());
    std::tm local{};
    localtime_r(&clock, &local);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d.%03d ", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(millis));
    std::string line = stamp;
    line += program;
    line += "[" + std::to_string(pid) + ":" + std::to_string(tid) + "] ";
    line += text;
    line += '\n';
    return line;
}

void systemLog(std::string_view program, std::string_view text) {
    std::string line =
        formatLogLine(std::chrono::system_clock::now(), program, getpid(), gettid(), text);
    // A line that cannot be written has nowhere else to go.
    static_cast<void>(writeAll(STDERR_FILENO, line));
}

} // namespace orvanta
