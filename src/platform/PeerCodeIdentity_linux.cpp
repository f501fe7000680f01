#include "PeerCodeIdentity.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#ifndef SO_PEERPIDFD
#define SO_PEERPIDFD 77
#endif

namespace orvanta {
namespace {

class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0)
            close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

/// Field 22 of /proc/<pid>/stat: clock ticks after boot at which the process started. The
/// command name in field 2 may hold spaces and parentheses, so fields count from the last ')'.
std::optional<unsigned long long> startTime(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    auto close = text.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    std::istringstream fields(text.substr(close + 1));
    std::string field;
    // After ')' come field 3 (state) onwards; the start time is the 20th of those.
    for (int index = 3; index <= 22; ++index) {
        if (!(fields >> field))
            return std::nullopt;
    }
    try {
        return std::stoull(field);
    } catch (...) {
        return std::nullopt;
    }
}

int openExecutable(pid_t pid) {
    std::string path = "/proc/" + std::to_string(pid) + "/exe";
    return open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

/// Opens the peer's executable with its process pinned; -1 when that cannot be done safely.
int openPinnedExecutable(int socket, pid_t pid, ProcessPinning pinning) {
    if (pinning == ProcessPinning::pidfd) {
        int pidfd = -1;
        socklen_t length = sizeof pidfd;
        int result = getsockopt(socket, SOL_SOCKET, SO_PEERPIDFD, &pidfd, &length);
        if (result == 0 && pidfd >= 0) {
            FileDescriptor pinned(pidfd);
            int executable = openExecutable(pid);
            // The pidfd refers to the process that connected; while it is alive its id cannot
            // have been given to another process, so the file opened is that process's.
            if (executable >= 0 && syscall(SYS_pidfd_send_signal, pinned.get(), 0, nullptr, 0) == 0)
                return executable;
            if (executable >= 0)
                close(executable);
            return -1;
        }
        // Only a kernel without the option may fall back. Others refuse it (EINVAL) when the
        // peer's process has already ended, and then its id may belong to another process.
        if (result == 0 || errno != ENOPROTOOPT)
            return -1;
    }
    auto before = startTime(pid);
    if (!before)
        return -1;
    int executable = openExecutable(pid);
    if (executable < 0)
        return -1;
    if (startTime(pid) != before) {
        close(executable);
        return -1;
    }
    return executable;
}

} // namespace

PeerCodeIdentity peerCodeIdentity(int socket, ProcessPinning pinning) {
    try {
        ucred credentials{};
        socklen_t length = sizeof credentials;
        if (getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
            credentials.pid <= 0)
            return {};
        FileDescriptor executable(openPinnedExecutable(socket, credentials.pid, pinning));
        if (executable.get() < 0)
            return {};
        struct stat status {};
        if (fstat(executable.get(), &status) != 0 || !S_ISREG(status.st_mode))
            return {};
        PeerCodeIdentity identity;
        identity.administratorInstalled = status.st_uid == 0 && (status.st_mode & 022) == 0;
        identity.note = readElfIdentityNote(
            static_cast<std::uint64_t>(status.st_size),
            [fd = executable.get()](std::uint64_t offset, std::span<std::uint8_t> out) {
                std::size_t done = 0;
                while (done < out.size()) {
                    ssize_t got = pread(fd, out.data() + done, out.size() - done,
                                        static_cast<off_t>(offset + done));
                    if (got < 0 && errno == EINTR)
                        continue;
                    if (got <= 0)
                        return false;
                    done += static_cast<std::size_t>(got);
                }
                return true;
            });
        return identity;
    } catch (...) {
        return {};
    }
}

} // namespace orvanta
