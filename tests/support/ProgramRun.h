#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orvanta::test {

/// What a finished program left behind.
struct ProgramResult {
    std::string out;
    std::string err;
    /// The exit status, or 128 + signal number when a signal ended it (as a shell reports it).
    int status = -1;
    bool signaled = false;
    int signal = 0;
    bool timedOut = false;
};

struct ProgramOptions {
    /// Variables to set or replace in the inherited environment.
    std::map<std::string, std::string> env;
    /// Variables to remove from the inherited environment.
    std::vector<std::string> unsetEnv;
    /// Text fed to standard input; standard input is /dev/null when absent.
    std::optional<std::string> input;
    std::optional<std::string> workingDirectory;
    /// The program is killed (SIGKILL) when it has not ended by then (scaled by patient()).
    std::chrono::milliseconds timeout{20000};
    /// Runs the child in a new process group, so a test can signal only it.
    bool newProcessGroup = false;
    /// A descriptor that the child gets as its descriptor 3, inheritable, as a caller may leave
    /// one open to the programs it runs; none when -1.
    int descriptor3 = -1;
};

/// Runs `path` with `args` (argv[0] included) and waits for it, capturing both output streams.
ProgramResult runProgram(const std::string& path, const std::vector<std::string>& args,
                         const ProgramOptions& options = {});

/// Full path of a built program in bin/, sbin/ or libexec/orvanta/ (the configured folders).
std::string binPath(const std::string& name);
std::string sbinPath(const std::string& name);
std::string libexecPath(const std::string& name);

} // namespace orvanta::test
