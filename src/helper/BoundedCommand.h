#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace orvanta {

/// The most standard output a power command may print.
inline constexpr std::size_t maximumCommandOutput = 65535;
/// How long a power command may run before it is killed.
inline constexpr std::chrono::milliseconds powerCommandTimeout{3000};
/// How long a power command waits for what is left of an earlier one to end.
inline constexpr std::chrono::milliseconds powerCommandLockWait{3000};

/// Runs `program` with `arguments` (no shell) and returns its standard output decoded as
/// UTF-8, each invalid sequence replaced with U+FFFD. Throws ClosedLidError(unavailable) when
/// the child is still running at `timeout` (it is killed first), ends with a non-zero status
/// or a signal, or prints more than maximumCommandOutput bytes; std::system_error when it
/// cannot be started. `inherited` is handed to the child as runCommand describes.
std::string runBoundedCommand(const std::filesystem::path& program,
                              const std::vector<std::string>& arguments,
                              std::chrono::milliseconds timeout = powerCommandTimeout,
                              int inherited = -1);

/// runBoundedCommand while holding an exclusive lock on `lock` that the command and whatever
/// it starts inherit: a command can run only once every process of the ones before it, in
/// this run of the helper or an earlier one, has ended, so none of them can switch sleep after
/// it. Throws ClosedLidError(unavailable) when the lock is still held after
/// powerCommandLockWait, std::system_error when the lock file cannot be opened.
std::string runLockedCommand(const std::filesystem::path& program,
                             const std::vector<std::string>& arguments,
                             const std::filesystem::path& lock,
                             std::chrono::milliseconds timeout = powerCommandTimeout);

} // namespace orvanta
