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

/// Runs `program` with `arguments` (no shell) and returns its standard output decoded as
/// UTF-8, each invalid sequence replaced with U+FFFD. Throws ClosedLidError(unavailable) when
/// the child is still running at `timeout` (it is killed first), ends with a non-zero status
/// or a signal, or prints more than maximumCommandOutput bytes; std::system_error when it
/// cannot be started.
std::string runBoundedCommand(const std::filesystem::path& program,
                              const std::vector<std::string>& arguments,
                              std::chrono::milliseconds timeout = powerCommandTimeout);

} // namespace orvanta
