#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace orvanta {

/// How a bounded child run ended.
struct CommandRun {
    /// timedOut: the child, or the end of its output, did not come by the deadline.
    enum class Ending { exited, signaled, timedOut };

    Ending ending = Ending::exited;
    /// The exit status when `ending` is exited, the signal number when it is signaled.
    int code = 0;
    /// Standard output as raw bytes, at most `outputLimit` of them.
    std::string output;
    /// The child wrote more than `outputLimit` bytes; the rest was read and dropped.
    bool outputTooLong = false;
};

/// Where a child's standard error goes: /dev/null, or the caller's own standard error (for a
/// program whose own messages are what a person needs to see when it fails).
enum class ChildErrors { discarded, inherited };

/// Runs `program` directly (no shell) with `arguments` as argv[1...] and argv[0] set to the
/// program path. Standard output goes to a pipe, standard error as `errors` says; standard
/// input and the environment are inherited. A child still running at `timeout` is killed with
/// SIGKILL and reaped. Throws std::system_error when the child cannot be started.
CommandRun runCommand(const std::filesystem::path& program,
                      const std::vector<std::string>& arguments, std::chrono::milliseconds timeout,
                      std::size_t outputLimit, ChildErrors errors = ChildErrors::discarded);

} // namespace orvanta
