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
/// input and the environment are inherited. Throws std::system_error when the child cannot be
/// started.
///
/// The child leads a process group of its own. Whatever is left of that group when the child
/// has ended, or at `timeout` (child included), is killed with SIGKILL before the child is
/// reaped, so nothing the run started that stayed in its group outlives it. The child is also
/// killed when the thread that started it ends first; as the call returns only once the child
/// is reaped, that happens only when the calling process itself dies.
///
/// `inherited`, when not negative, is a descriptor of the caller that the child keeps open
/// (and with it everything the child starts, unless they close it).
CommandRun runCommand(const std::filesystem::path& program,
                      const std::vector<std::string>& arguments, std::chrono::milliseconds timeout,
                      std::size_t outputLimit, ChildErrors errors = ChildErrors::discarded,
                      int inherited = -1);

} // namespace orvanta
