/*
 * Spawns a program with its standard streams redirected, then serves its pipes from one poll loop
 * until both outputs have closed and the program has exited, or the deadline passes. Serving
 * input, output and exit together keeps either side from blocking on a full pipe. After the loop
 * waitpid() collects the status, also for a program that was killed, so no zombie stays behind.
 * Failures of the system calls that are checked are thrown, while a program that fails or times
 * out is reported in the result.
 */
#include "ProgramRun.h"

#include "Patience.h"
#include "platform/base/SystemError.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

extern char** environ;

namespace orvanta::test {
namespace {

struct Pipe {
    // -1 marks an end as closed, so closing twice does no harm and the poll loop can tell which
    // ends are still open.
    int read = -1;
    int write = -1;
    Pipe() {
        int fds[2];
        // Close-on-exec keeps the original descriptors out of the child, where only the dup2
        // copies survive. A child that inherited the write end of its own input would never see
        // that input end.
        if (pipe2(fds, O_CLOEXEC) != 0) {
            throwSystemError("pipe2", errno);
        }
        read = fds[0];
        write = fds[1];
    }
    ~Pipe() {
        closeRead();
        closeWrite();
    }
    void closeRead() {
        if (read >= 0) {
            close(read);
        }
        read = -1;
    }
    void closeWrite() {
        if (write >= 0) {
            close(write);
        }
        write = -1;
    }
};

// Inherited entries that are to be replaced are dropped first, so each name set here appears once:
// with env {HOME: /x}, the inherited HOME=/root goes and HOME=/x is appended. A name in both env
// and unsetEnv ends up set.
std::vector<std::string> buildEnvironment(const ProgramOptions& options) {
    std::vector<std::string> result;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string text = *entry;
        std::string name = text.substr(0, text.find('='));
        bool dropped = options.env.count(name) > 0;
        for (const auto& unset : options.unsetEnv) {
            dropped = dropped || unset == name;
        }
        if (!dropped) {
            result.push_back(text);
        }
    }
    for (const auto& [name, value] : options.env) {
        result.push_back(name + "=" + value);
    }
    return result;
}

// The pointers lead into `texts`, which must stay alive and unchanged until the spawn; the null at
// the end is how exec finds the end of the list.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    for (auto& text : texts) {
        result.push_back(text.data());
    }
    result.push_back(nullptr);
    return result;
}

} // namespace

ProgramResult runProgram(const std::string& path, const std::vector<std::string>& args,
                         const ProgramOptions& options) {
    Pipe out, err, in;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // An empty input still gets a pipe, closed right after the spawn, whereas an absent one gets
    // /dev/null.
    if (options.input) {
        posix_spawn_file_actions_adddup2(&actions, in.read, 0);
    } else {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_adddup2(&actions, out.write, 1);
    posix_spawn_file_actions_adddup2(&actions, err.write, 2);
    if (options.descriptor3 >= 0) {
        posix_spawn_file_actions_adddup2(&actions, options.descriptor3, 3);
    }
    if (options.workingDirectory) {
        posix_spawn_file_actions_addchdir_np(&actions, options.workingDirectory->c_str());
    }

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    // Ignored signals and the signal mask survive an exec, so both are reset: otherwise a test
    // runner that ignores SIGINT, say, would pass that on to the program.
    for (int signal : {SIGINT, SIGTERM, SIGPIPE, SIGHUP, SIGQUIT}) {
        sigaddset(&defaults, signal);
    }
    sigset_t empty;
    sigemptyset(&empty);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (options.newProcessGroup) {
        flags |= POSIX_SPAWN_SETPGROUP;
        // Group 0 means a new group whose id is the child's own pid.
        posix_spawnattr_setpgroup(&attributes, 0);
    }
    posix_spawnattr_setflags(&attributes, flags);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &empty);

    std::vector<std::string> argv = args;
    std::vector<std::string> envp = buildEnvironment(options);
    auto argvPointers = pointers(argv);
    auto envPointers = pointers(envp);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, path.c_str(), &actions, &attributes, argvPointers.data(),
                         envPointers.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0) {
        // posix_spawn returns its error number instead of setting errno.
        errno = rc;
        throwSystemError("posix_spawn", errno);
    }
    // The child has its own copies by now. While the parent kept a write end open, reading that
    // pipe would never reach its end.
    out.closeWrite();
    err.closeWrite();
    in.closeRead();

    int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    ProgramResult result;
    std::string input = options.input.value_or("");
    size_t written = 0;
    if (!options.input || input.empty()) {
        in.closeWrite();
    } else {
        // A blocking write of a large input could stall here while the child waits for its own
        // output to be read.
        fcntl(in.write, F_SETFL, O_NONBLOCK);
    }

    auto deadline = std::chrono::steady_clock::now() + patient(options.timeout);
    bool exited = false;
    // An exit alone does not end the loop: output may still be in the pipes, and a descendant that
    // inherited them keeps them open until it closes them or the deadline comes.
    while (out.read >= 0 || err.read >= 0 || !exited) {
        std::vector<pollfd> fds;
        if (out.read >= 0) {
            fds.push_back({out.read, POLLIN, 0});
        }
        if (err.read >= 0) {
            fds.push_back({err.read, POLLIN, 0});
        }
        if (in.write >= 0) {
            fds.push_back({in.write, POLLOUT, 0});
        }
        if (!exited && pidfd >= 0) {
            fds.push_back({pidfd, POLLIN, 0});
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            kill(pid, SIGKILL);
            result.timedOut = true;
            break;
        }
        // Waits at most 100 ms a turn, or less near the deadline: with 37 ms left it waits 37.
        int ready =
            poll(fds.data(), fds.size(), static_cast<int>(std::min<long>(left.count(), 100)));
        if (ready < 0 && errno != EINTR) {
            throwSystemError("poll", errno);
        }
        for (const auto& fd : fds) {
            if (fd.revents == 0) {
                continue;
            }
            if (fd.fd == pidfd) {
                // A pidfd turns readable when the process ends but does not reap it, so the status
                // is still there for waitpid().
                exited = true;
                continue;
            }
            if (fd.fd == in.write) {
                ssize_t n = write(in.write, input.data() + written, input.size() - written);
                if (n > 0) {
                    // A write may take only part: if 65536 of 100000 bytes went, the next one
                    // starts at offset 65536. Closing after the last byte shows the child the end
                    // of its input.
                    written += static_cast<size_t>(n);
                }
                if (n < 0 || written == input.size()) {
                    in.closeWrite();
                }
                continue;
            }
            char buffer[65536];
            ssize_t n = read(fd.fd, buffer, sizeof buffer);
            if (n > 0) {
                (fd.fd == out.read ? result.out : result.err).append(buffer, n);
            } else if (n == 0 || errno != EINTR) {
                (fd.fd == out.read ? out : err).closeRead();
            }
        }
        if (pidfd < 0) {
            exited = true; // fall back to the blocking wait below
        }
    }
    if (pidfd >= 0) {
        close(pidfd);
    }

    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            throwSystemError("waitpid", errno);
        }
    }
    if (WIFEXITED(status)) {
        result.status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signaled = true;
        result.signal = WTERMSIG(status);
        // SIGKILL, number 9, gives 137.
        result.status = 128 + result.signal;
    }
    return result;
}

std::string binPath(const std::string& name) {
    return std::string(ORVANTA_TEST_BIN_DIR) + "/" + name;
}

std::string sbinPath(const std::string& name) {
    return std::string(ORVANTA_TEST_SBIN_DIR) + "/" + name;
}

std::string libexecPath(const std::string& name) {
    return std::string(ORVANTA_TEST_LIBEXEC_DIR) + "/" + name;
}

} // namespace orvanta::test
