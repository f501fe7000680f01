#include "CommandRunner.h"
#include "platform/base/FileDescriptor.h"
#include "platform/base/SystemError.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

extern char** environ;

namespace orvanta {
namespace {

/// Everything the child needs, prepared before the fork: after it, the child may only make
/// system calls, since another thread may have held the allocator's lock at that moment.
struct ChildPlan {
    const char* path;
    char* const* argv;
    pid_t parent;
    int output;
    bool discardErrors;
    int inherited;
    int startError;
};

/// The child's side of the fork. Reports a failure to exec as its errno on `startError`.
[[noreturn]] void becomeCommand(const ChildPlan& plan) {
    // A handler of the parent's must not run here: it would act on descriptors and memory the
    // parent shares with us. Signals stay blocked until every handler is back to its default.
    for (int number = 1; number < NSIG; ++number) {
        struct sigaction action {};
        if (sigaction(number, nullptr, &action) != 0) {
            continue;
        }
        bool handled = (action.sa_flags & SA_SIGINFO) != 0 ||
                       (action.sa_handler != SIG_IGN && action.sa_handler != SIG_DFL);
        if (handled || number == SIGPIPE) {
            struct sigaction defaults {};
            defaults.sa_handler = SIG_DFL;
            sigaction(number, &defaults, nullptr);
        }
    }
    setpgid(0, 0);
    // The signal comes when the forking thread ends; the parent may have ended before the
    // request was made, in which case we were handed to another process already.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != plan.parent) {
        _exit(127);
    }

    // Each moves above 2 first, whatever number it had, so that placing one on 1 or 2 cannot
    // close another; dup2 onto 1 and 2 then clears close-on-exec.
    int output = fcntl(plan.output, F_DUPFD_CLOEXEC, 3);
    int errors = plan.discardErrors ? open("/dev/null", O_WRONLY | O_CLOEXEC) : STDERR_FILENO;
    int errorsHigh = errors < 0 ? -1 : fcntl(errors, F_DUPFD_CLOEXEC, 3);
    // Without close-on-exec: this copy is what the command and its own children hold.
    int kept = plan.inherited < 0 ? 0 : fcntl(plan.inherited, F_DUPFD, 3);
    int error = 0;
    if (output < 0 || errorsHigh < 0 || kept < 0) {
        error = errno;
    } else {
        dup2(output, STDOUT_FILENO);
        dup2(errorsHigh, STDERR_FILENO);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execve(plan.path, plan.argv, environ);
        error = errno;
    }
    while (write(plan.startError, &error, sizeof error) < 0 && errno == EINTR) {
    }
    _exit(127);
}

/// Kills what is left of the child's group, then reaps the child. The child, reaped or not,
/// holds the group's id until then, so the signal cannot reach a group that reused it.
int killGroupAndReap(pid_t pid) {
    kill(-pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            throwSystemError("waitpid", errno);
        }
    }
    return status;
}

void killAndReapQuietly(pid_t pid) {
    try {
        kill(pid, SIGKILL);
        killGroupAndReap(pid);
    } catch (const std::system_error&) {
    }
}

/// Starts the child and returns its pid once it runs `program`; throws the exec's error.
pid_t start(const std::string& path, char* const* argv, int output, ChildErrors errors,
            int inherited) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        throwSystemError("pipe2", errno);
    }
    FileDescriptor errorRead(fds[0]);
    FileDescriptor errorWrite(fds[1]);
    ChildPlan plan{
        path.c_str(),    argv, getpid(), output, errors == ChildErrors::discarded, inherited,
        errorWrite.get()};

    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    pid_t pid = fork();
    if (pid == 0) {
        becomeCommand(plan);
    }
    int forkError = errno;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (pid < 0) {
        throwSystemError("cannot start " + path, forkError);
    }
    // Either side may get here first; the group must exist before we signal it.
    setpgid(pid, pid);

    errorWrite.reset();
    int error = 0;
    ssize_t count;
    do {
        count = read(errorRead.get(), &error, sizeof error);
    } while (count < 0 && errno == EINTR);
    if (count != 0) {
        // The exec failed (its errno came back) or the report was cut short.
        killAndReapQuietly(pid);
        throwSystemError("cannot start " + path, count == sizeof error ? error : EIO);
    }
    return pid;
}

/// Collects at most `limit` bytes and remembers whether more arrived.
struct Collector {
    std::string& output;
    bool& tooLong;
    std::size_t limit;

    /// Reads what the pipe has now; false once it has reached its end.
    bool readFrom(int fd) {
        char buffer[16384];
        for (;;) {
            ssize_t count = read(fd, buffer, sizeof buffer);
            if (count > 0) {
                std::size_t room = limit - output.size();
                std::size_t kept = std::min(room, static_cast<std::size_t>(count));
                output.append(buffer, kept);
                if (kept < static_cast<std::size_t>(count)) {
                    tooLong = true;
                }
                continue;
            }
            if (count == 0) {
                return false;
            }
            if (errno == EINTR) {
                continue;
            }
            // EAGAIN: drained for now. Any other error means no more output can come.
            return errno == EAGAIN;
        }
    }
};

} // namespace

CommandRun runCommand(const std::filesystem::path& program,
                      const std::vector<std::string>& arguments, std::chrono::milliseconds timeout,
                      std::size_t outputLimit, ChildErrors errors, int inherited) {
    using Clock = std::chrono::steady_clock;

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        throwSystemError("pipe2", errno);
    }
    FileDescriptor readEnd(fds[0]);
    FileDescriptor writeEnd(fds[1]);

    std::string path = program.string();
    std::vector<std::string> argumentTexts;
    argumentTexts.reserve(arguments.size() + 1);
    argumentTexts.push_back(path);
    argumentTexts.insert(argumentTexts.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& text : argumentTexts) {
        argv.push_back(text.data());
    }
    argv.push_back(nullptr);

    pid_t pid = start(path, argv.data(), writeEnd.get(), errors, inherited);
    writeEnd.reset();

    CommandRun run;
    auto deadline = Clock::now() + timeout;

    // The child is ours and not yet reaped, so its pid cannot have been reused.
    FileDescriptor exitNotice(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
    if (exitNotice.get() < 0) {
        int error = errno;
        killAndReapQuietly(pid);
        throwSystemError("pidfd_open", error);
    }
    fcntl(readEnd.get(), F_SETFL, fcntl(readEnd.get(), F_GETFL) | O_NONBLOCK);

    // The pipe is read while waiting: a child that prints more than a pipe buffer holds would
    // otherwise block on its write and never exit. Past the limit the bytes are only drained.
    Collector collector{run.output, run.outputTooLong, outputLimit};
    bool pipeOpen = true;
    bool exited = false;
    for (;;) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            break;
        }
        // poll skips negative descriptors: the exit notice stays readable once it has fired.
        pollfd waits[2] = {{exited ? -1 : exitNotice.get(), POLLIN, 0},
                           {pipeOpen ? readEnd.get() : -1, POLLIN, 0}};
        int ready = poll(waits, 2, static_cast<int>(std::min<long long>(left.count(), 60000)));
        if (ready < 0 && errno != EINTR) {
            int error = errno;
            killAndReapQuietly(pid);
            throwSystemError("poll", error);
        }
        if (ready <= 0) {
            continue;
        }
        if (pipeOpen && waits[1].revents != 0) {
            pipeOpen = collector.readFrom(readEnd.get());
        }
        if (waits[0].revents != 0) {
            exited = true;
        }
        // After the exit only the end of the pipe is awaited; a process that the child left
        // behind holding the pipe open cannot keep us past the deadline.
        if (exited && !pipeOpen) {
            break;
        }
    }

    if (!exited) {
        killAndReapQuietly(pid);
        run.ending = CommandRun::Ending::timedOut;
        return run;
    }
    int status = killGroupAndReap(pid);
    if (pipeOpen) {
        // Exited, but the output never reached its end by the deadline: it cannot be trusted
        // to be whole.
        run.ending = CommandRun::Ending::timedOut;
        return run;
    }
    if (WIFSIGNALED(status)) {
        run.ending = CommandRun::Ending::signaled;
        run.code = WTERMSIG(status);
    } else {
        run.ending = CommandRun::Ending::exited;
        run.code = WEXITSTATUS(status);
    }
    return run;
}

} // namespace orvanta
