#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace orvanta {

/// One system log line: "YYYY-MM-DD HH:MM:SS.mmm program[pid:tid] text" in local time, ending
/// in a line feed.
std::string formatLogLine(std::chrono::system_clock::time_point when, std::string_view program,
                          pid_t pid, pid_t tid, std::string_view text);

/// Writes the line for `text` to standard error with one write, so lines of concurrent threads
/// never interleave; the service manager's journal keeps it.
void systemLog(std::string_view program, std::string_view text);

} // namespace orvanta
