#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace orvanta::test {

/// A program running in the background for as long as a test needs it, optionally as another
/// user, with a pipe to its standard input and one from its standard output. Killed and reaped
/// when the object goes away.
class TestProcess {
public:
    struct Options {
        std::optional<uid_t> uid;
        /// Where standard output and standard error go when not piped; /dev/null when empty.
        std::string outputFile;
        std::string errorFile;
        bool pipeOutput = true;
    };

    TestProcess(const std::string& path, const std::vector<std::string>& args,
                const Options& options);
    ~TestProcess();
    TestProcess(const TestProcess&) = delete;
    TestProcess& operator=(const TestProcess&) = delete;

    pid_t pid() const { return pid_; }
    void write(const std::string& text);
    void closeInput();
    /// One line of standard output without its line feed; none at the end or after `timeout`
    /// (scaled by patient(), as is wait's).
    std::optional<std::string> readLine(std::chrono::milliseconds timeout);
    void signal(int number);
    /// The exit status (128 + signal number for a signal), or none when still running after
    /// `timeout`.
    std::optional<int> wait(std::chrono::milliseconds timeout);

private:
    pid_t pid_ = -1;
    int pidfd_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::string buffered_;
    std::optional<int> status_;
};

} // namespace orvanta::test
