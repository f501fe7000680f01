/*
 * Starts a child program with pipes or files on its standard streams, then lets a test write to
 * it, read its lines, signal it and wait for it with a time limit. The constructor forks and keeps
 * a pidfd, which turns the child's end into something poll can wait for. Successive readLine calls
 * share one buffer, and the status is kept once the child is reaped, so the destructor kills only
 * a child not yet collected.
 */
#include "TestProcess.h"

#include "platform/base/DescriptorIo.h"
#include "platform/base/SystemError.h"
#include "platform/process/ArgumentVector.h"
#include "tests/support/Patience.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

namespace orvanta::test {
namespace {

int openOutput(const std::string& path) {
    return open(path.empty() ? "/dev/null" : path.c_str(),
                O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
}

} // namespace

TestProcess::TestProcess(const std::string& path, const std::vector<std::string>& args,
                         const Options& options) {
    int in[2], out[2] = {-1, -1};
    if (pipe2(in, O_CLOEXEC) != 0) {
        throwSystemError("pipe2", errno);
    }
    if (options.pipeOutput && pipe2(out, O_CLOEXEC) != 0) {
        throwSystemError("pipe2", errno);
    }
    int outFile = options.pipeOutput ? -1 : openOutput(options.outputFile);
    int errFile = openOutput(options.errorFile);
    // Built before the fork, because allocating in the child could deadlock on a lock that another
    // thread held at that moment.
    std::vector<char*> argv = orvanta::argumentVector(args);

    pid_ = fork();
    if (pid_ < 0) {
        throwSystemError("fork", errno);
    }
    if (pid_ == 0) {
        // Only async-signal-safe calls from here on.
        dup2(in[0], STDIN_FILENO);
        dup2(options.pipeOutput ? out[1] : outFile, STDOUT_FILENO);
        dup2(errFile, STDERR_FILENO);
        // The signal mask survives exec, so a signal blocked in the test would stay blocked in the
        // program.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (options.uid) {
            uid_t uid = *options.uid;
            // The user id goes last: once root is given up, the groups can no longer be changed.
            if (setgroups(0, nullptr) != 0 || setresgid(uid, uid, uid) != 0 ||
                setresuid(uid, uid, uid) != 0) {
                _exit(126);
            }
        }
        execv(path.c_str(), argv.data());
        _exit(127);
    }
    // The parent drops the child's ends; while it held out[1] itself, reading output_ would never
    // reach the end.
    close(in[0]);
    input_ = in[1];
    if (options.pipeOutput) {
        close(out[1]);
        output_ = out[0];
    } else {
        close(outFile);
    }
    close(errFile);
    pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
    if (pidfd_ < 0) {
        throwSystemError("pidfd_open", errno);
    }
}

TestProcess::~TestProcess() {
    if (!status_) {
        kill(pid_, SIGKILL);
        wait(std::chrono::seconds(10));
    }
    closeInput();
    if (output_ >= 0) {
        close(output_);
    }
    close(pidfd_);
}

void TestProcess::write(const std::string& text) {
    if (const int error = writeAll(input_, text)) {
        throwSystemError("write", error);
    }
}

void TestProcess::closeInput() {
    if (input_ >= 0) {
        close(input_);
    }
    input_ = -1;
}

std::optional<std::string> TestProcess::readLine(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + patient(timeout);
    for (;;) {
        // The buffer is searched before the clock is checked. If one read brings "true
        // active\ntrue ready\n", this call returns "true active" and the next returns "true ready"
        // without polling, even with a timeout of zero.
        auto end = buffered_.find('\n');
        if (end != std::string::npos) {
            std::string line = buffered_.substr(0, end);
            buffered_.erase(0, end + 1);
            return line;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (output_ < 0 || left.count() <= 0) {
            return std::nullopt;
        }
        pollfd ready{output_, POLLIN, 0};
        // A timeout or an interrupted poll goes round again, where the time left decides whether
        // to give up.
        if (poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
            continue;
        }
        char chunk[4096];
        ssize_t got = read(output_, chunk, sizeof chunk);
        if (got <= 0) {
            return std::nullopt;
        }
        buffered_.append(chunk, static_cast<std::size_t>(got));
    }
}

void TestProcess::signal(int number) {
    kill(pid_, number);
}

std::optional<int> TestProcess::wait(std::chrono::milliseconds timeout) {
    if (status_) {
        return status_;
    }
    pollfd ready{pidfd_, POLLIN, 0};
    if (poll(&ready, 1, static_cast<int>(patient(timeout).count())) <= 0) {
        return std::nullopt;
    }
    int raw = 0;
    if (waitpid(pid_, &raw, 0) != pid_) {
        throwSystemError("waitpid", errno);
    }
    // Kept because a reaped child cannot be waited for twice. An exit with 3 gives 3, and SIGKILL
    // (9) gives 137.
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return status_;
}

} // namespace orvanta::test
