#pragma once

#include <string>
#include <vector>

namespace orvanta {

/// How a child process ended.
struct ChildTermination {
    /// True when an uncaught signal ended it; `signal` is then its number and `status` is 0.
    bool signaled = false;
    int status = 0;
    int signal = 0;
};

/// Starts programs as child processes on the caller's own standard streams, environment and
/// working directory, and waits for them. An interface so that tests can hand in a substitute.
class ProcessLauncher {
public:
    virtual ~ProcessLauncher() = default;
    /// Runs `program` (an absolute path; argv[0] is that path) with `arguments` and blocks
    /// until it has ended. Throws std::system_error when it cannot be started.
    virtual ChildTermination run(const std::string& program,
                                 const std::vector<std::string>& arguments) = 0;
};

/// The real launcher: posix_spawn, then waitpid.
class SystemProcessLauncher final : public ProcessLauncher {
public:
    ChildTermination run(const std::string& program,
                         const std::vector<std::string>& arguments) override;
};

} // namespace orvanta
