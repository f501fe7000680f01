#include "AppLaunch.h"

#include "AppDelivery.h"
#include "LaunchEnvironment.h"
#include "OpenFailure.h"
#include "platform/base/ExecutableLocation.h"
#include "platform/base/FileDescriptor.h"
#include "platform/files/CreateFolders.h"
#include "platform/process/ArgumentVector.h"
#include "platform/urlhandler/UrlHandlerChannel.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace orvanta {

namespace {

using namespace std::chrono_literals;

constexpr const char* systemctl = "/usr/bin/systemctl";
constexpr const char* unitName = "orvanta-app.service";
constexpr auto socketPollPause = 10ms;
// A launched app that ends at once may have lost the race to another one started at the same
// time, which then comes up within this while.
constexpr auto graceAfterEnd = 250ms;

/// A started child process; its standard input is /dev/null, its output goes to `output`
/// (a descriptor, or /dev/null when -1), it has the default signal settings and none of this
/// process's other descriptors. Returns -1 with errno set when it could not be started.
pid_t spawn(const std::vector<std::string>& arguments, char** environment, int output,
            bool ownSession) {
    std::vector<char*> argv = argumentVector(arguments);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (output >= 0) {
        posix_spawn_file_actions_adddup2(&actions, output, 1);
        posix_spawn_file_actions_adddup2(&actions, output, 2);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    }
    // Whatever else this process holds (the tool's pipes, say) must not be kept open by a
    // program that outlives it.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (ownSession) {
        flags |= POSIX_SPAWN_SETSID;
    }
    posix_spawnattr_setflags(&attributes, flags);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    pid_t pid = -1;
    const int failed =
        ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environment);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (failed != 0) {
        errno = failed;
        return -1;
    }
    return pid;
}

/// Waits up to `limit` for `pid` to end; its exit status, or none when it is still running
/// (it is then killed and reaped) or ended by a signal.
std::optional<int> waitWithLimit(pid_t pid, std::chrono::milliseconds limit) {
    const FileDescriptor handle(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    if (handle.get() >= 0) {
        pollfd watched{handle.get(), POLLIN, 0};
        int ready = 0;
        do {
            ready = ::poll(&watched, 1, static_cast<int>(limit.count()));
        } while (ready < 0 && errno == EINTR);
        if (ready == 0) {
            ::kill(pid, SIGKILL);
        }
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (handle.get() < 0 || !WIFEXITED(status)) {
        return std::nullopt;
    }
    return WEXITSTATUS(status);
}

bool userManagerRuns() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime != '/') {
        return false;
    }
    struct stat status {};
    const std::string socket = std::string(runtime) + "/systemd/private";
    return ::stat(socket.c_str(), &status) == 0 && S_ISSOCK(status.st_mode);
}

/// Starts the user's service; true when systemctl says it started (the unit is known and its
/// start went through).
bool startUserService(char** environment) {
    if (!userManagerRuns()) {
        return false;
    }
    const pid_t pid = spawn({systemctl, "--user", "start", unitName}, environment, -1, false);
    return pid > 0 && waitWithLimit(pid, launchWait) == 0;
}

/// The app's log, opened for appending; none when it cannot be or is not a regular file, and
/// the output is then lost.
FileDescriptor openLog(const std::filesystem::path& log) {
    try {
        createFolders(log.parent_path(), 0700);
    } catch (const std::system_error&) {
        // The log is a convenience: without its folder the open below fails and the app is
        // started all the same, its output lost.
    }
    // Without O_NONBLOCK a FIFO put at the path would hold the opener, and the tool waiting for
    // it, until someone reads it; a device or FIFO is no log.
    FileDescriptor file(::open(
        log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
        0600));
    struct stat status {};
    if (file.get() < 0 || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return FileDescriptor();
    }
    const int flags = ::fcntl(file.get(), F_GETFL);
    if (flags < 0 || ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return FileDescriptor();
    }
    return file;
}

/// Waits up to launchWait for the socket to take connections; the connection, or none. When
/// `child` ends first, waits only graceAfterEnd more and sets `ended` to its status.
FileDescriptor waitForSocket(const std::filesystem::path& socket, pid_t child,
                             std::optional<int>& ended) {
    auto deadline = std::chrono::steady_clock::now() + launchWait;
    bool reaped = child <= 0;
    for (;;) {
        FileDescriptor connection = connectToApp(socket);
        if (connection.get() >= 0) {
            return connection;
        }
        if (!reaped) {
            int status = 0;
            if (::waitpid(child, &status, WNOHANG) == child) {
                reaped = true;
                ended = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                deadline = std::min(deadline, std::chrono::steady_clock::now() + graceAfterEnd);
            }
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return FileDescriptor();
        }
        std::this_thread::sleep_for(socketPollPause);
    }
}

} // namespace

AppLocations appLocations(const std::filesystem::path& home) {
    return {home, urlHandlerSocketPath(home),
            installedProgram("orvanta-app", InstallFolder::libexec, InstallFolder::bin),
            home / "Library" / "Logs" / "Orvanta" / "orvanta-app.log"};
}

FileDescriptor launchApp(const AppLocations& locations) {
    LaunchEnvironment environment(locations.home, environ);
    std::optional<int> ended;
    if (startUserService(environment.get())) {
        FileDescriptor connection = waitForSocket(locations.socket, -1, ended);
        if (connection.get() >= 0) {
            return connection;
        }
        // The service came up somewhere else (another HOME, say); this user's app is started
        // below as if there were no service.
    }

    FileDescriptor log = openLog(locations.log);
    const pid_t child = spawn({locations.program.string()}, environment.get(), log.get(), true);
    // The app has its own copy now.
    log.reset();
    if (child < 0) {
        throw OpenFailure("Orvanta is not running and " + locations.program.string() +
                          " cannot be started: " + std::strerror(errno) + ".");
    }
    FileDescriptor connection = waitForSocket(locations.socket, child, ended);
    if (connection.get() >= 0) {
        return connection;
    }
    if (ended) {
        throw OpenFailure("Orvanta is not running and could not be started (orvanta-app ended "
                          "with status " +
                          std::to_string(*ended) + "; see " + locations.log.string() + ").");
    }
    throw OpenFailure("Orvanta was started but did not listen on " + locations.socket.string() +
                      " within 2 seconds (see " + locations.log.string() + ").");
}

} // namespace orvanta
