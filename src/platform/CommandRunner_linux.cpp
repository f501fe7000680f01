#include "CommandRunner.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

extern char** environ;

namespace orvanta {
namespace {

[[noreturn]] void fail(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0)
            close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

class SpawnActions {
public:
    SpawnActions() { posix_spawn_file_actions_init(&actions_); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

class SpawnAttributes {
public:
    SpawnAttributes() { posix_spawnattr_init(&attributes_); }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attributes_); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    posix_spawnattr_t* get() { return &attributes_; }

private:
    posix_spawnattr_t attributes_;
};

/// The child's wait status; throws when it cannot be had (someone else reaped the child).
int reap(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            fail(errno, "waitpid");
    }
    return status;
}

void killAndReap(pid_t pid) {
    kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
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
                if (kept < static_cast<std::size_t>(count))
                    tooLong = true;
                continue;
            }
            if (count == 0)
                return false;
            if (errno == EINTR)
                continue;
            // EAGAIN: drained for now. Any other error means no more output can come.
            return errno == EAGAIN;
        }
    }
};

} // namespace

CommandRun runCommand(const std::filesystem::path& program,
                      const std::vector<std::string>& arguments, std::chrono::milliseconds timeout,
                      std::size_t outputLimit, ChildErrors errors) {
    using Clock = std::chrono::steady_clock;

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        fail(errno, "pipe2");
    Descriptor readEnd(fds[0]);
    Descriptor writeEnd(fds[1]);

    SpawnActions actions;
    posix_spawn_file_actions_adddup2(actions.get(), writeEnd.get(), STDOUT_FILENO);
    if (errors == ChildErrors::discarded)
        posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO, "/dev/null", O_WRONLY, 0);

    // The child starts with no blocked signals and default SIGPIPE, whatever the caller's
    // threads have set up for themselves.
    SpawnAttributes attributes;
    sigset_t empty, defaults;
    sigemptyset(&empty);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(attributes.get(), &empty);
    posix_spawnattr_setsigdefault(attributes.get(), &defaults);
    posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::string path = program.string();
    std::vector<std::string> argumentTexts;
    argumentTexts.reserve(arguments.size() + 1);
    argumentTexts.push_back(path);
    argumentTexts.insert(argumentTexts.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& text : argumentTexts)
        argv.push_back(text.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    int spawnError =
        posix_spawn(&pid, path.c_str(), actions.get(), attributes.get(), argv.data(), environ);
    if (spawnError != 0)
        fail(spawnError, "cannot start " + path);
    writeEnd.reset();

    CommandRun run;
    auto deadline = Clock::now() + timeout;

    // The child is ours and not yet reaped, so its pid cannot have been reused.
    Descriptor exitNotice(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
    if (exitNotice.get() < 0) {
        int error = errno;
        killAndReap(pid);
        fail(error, "pidfd_open");
    }
    fcntl(readEnd.get(), F_SETFL, fcntl(readEnd.get(), F_GETFL) | O_NONBLOCK);

    // The pipe is read while waiting: a child that prints more than a pipe buffer holds would
    // otherwise block on its write and never exit. Past the limit the bytes are only drained.
    Collector collector{run.output, run.outputTooLong, outputLimit};
    bool pipeOpen = true;
    bool exited = false;
    for (;;) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            break;
        // poll skips negative descriptors: the exit notice stays readable once it has fired.
        pollfd waits[2] = {{exited ? -1 : exitNotice.get(), POLLIN, 0},
                           {pipeOpen ? readEnd.get() : -1, POLLIN, 0}};
        int ready = poll(waits, 2, static_cast<int>(std::min<long long>(left.count(), 60000)));
        if (ready < 0 && errno != EINTR) {
            int error = errno;
            killAndReap(pid);
            fail(error, "poll");
        }
        if (ready <= 0)
            continue;
        if (pipeOpen && waits[1].revents != 0)
            pipeOpen = collector.readFrom(readEnd.get());
        if (waits[0].revents != 0)
            exited = true;
        // After the exit only the end of the pipe is awaited; a process that the child left
        // behind holding the pipe open cannot keep us past the deadline.
        if (exited && !pipeOpen)
            break;
    }

    if (!exited) {
        killAndReap(pid);
        run.ending = CommandRun::Ending::timedOut;
        return run;
    }
    int status = reap(pid);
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
