#include "PeerProcess.h"
#include "platform/base/DescriptorIo.h"
#include "platform/base/FileDescriptor.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <utility>

#ifndef SO_PEERPIDFD
#define SO_PEERPIDFD 77
#endif

namespace orvanta {
namespace {

// A stat line holds some fifty numbers and a command name of a few dozen bytes.
constexpr std::size_t statLimit = 64 * 1024;

/// Field 22 of a /proc/<pid>/stat file (`path` under `directory`): clock ticks after boot at
/// which the process started. The command name in field 2 may hold spaces and parentheses, so
/// fields count from the last ')'.
std::optional<unsigned long long> startTime(int directory, const std::string& path) {
    FileDescriptor file(openat(directory, path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) {
        return std::nullopt;
    }
    // What came before a failed read is parsed like any text: a line cut short before the
    // start time yields none.
    std::string text = readAll(file.get(), statLimit).bytes;
    auto close = text.rfind(')');
    if (close == std::string::npos) {
        return std::nullopt;
    }
    std::istringstream fields(text.substr(close + 1));
    std::string field;
    // After ')' come field 3 (state) onwards; the start time is the 20th of those.
    for (int index = 3; index <= 22; ++index) {
        if (!(fields >> field)) {
            return std::nullopt;
        }
    }
    try {
        return std::stoull(field);
    } catch (...) {
        return std::nullopt;
    }
}

int openProcessDirectory(pid_t pid) {
    std::string path = "/proc/" + std::to_string(pid);
    return open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

/// Whether the process of `directory` lives in the caller's user namespace. In a namespace of
/// its own any user holds the capability to name another executable as its own (PR_SET_MM_MAP
/// with exe_fd), so there its executable says nothing about its code.
bool inOwnUserNamespace(int directory) {
    struct stat theirs {
    }, ours{};
    return fstatat(directory, "ns/user", &theirs, 0) == 0 &&
           stat("/proc/self/ns/user", &ours) == 0 && theirs.st_dev == ours.st_dev &&
           theirs.st_ino == ours.st_ino;
}

bool signalable(int pidfd) {
    return syscall(SYS_pidfd_send_signal, pidfd, 0, nullptr, 0) == 0 || errno == EPERM;
}

} // namespace

std::optional<PeerProcess> PeerProcess::of(int socket, ProcessPinning pinning) {
    try {
        ucred credentials{};
        socklen_t length = sizeof credentials;
        if (getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
            credentials.pid <= 0) {
            return std::nullopt;
        }
        pid_t pid = credentials.pid;
        FileDescriptor pidfd;
        FileDescriptor directory;
        bool pinned = false;
        if (pinning == ProcessPinning::pidfd) {
            int peer = -1;
            length = sizeof peer;
            int result = getsockopt(socket, SOL_SOCKET, SO_PEERPIDFD, &peer, &length);
            if (result == 0 && peer >= 0) {
                pidfd.reset(peer);
                directory.reset(openProcessDirectory(pid));
                // The pidfd is the process that connected; while it lives its id cannot have
                // gone to another process, so the entry opened is that process's.
                if (directory.get() < 0 || !signalable(pidfd.get())) {
                    return std::nullopt;
                }
                pinned = true;
            } else if (result == 0 || errno != ENOPROTOOPT) {
                // Only a kernel without the option may fall back. Others refuse it (EINVAL)
                // when the peer's process has already ended, and then its id may belong to
                // another process.
                return std::nullopt;
            }
        }
        if (!pinned) {
            auto before = startTime(AT_FDCWD, "/proc/" + std::to_string(pid) + "/stat");
            if (!before) {
                return std::nullopt;
            }
            pidfd.reset(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
            directory.reset(openProcessDirectory(pid));
            if (pidfd.get() < 0 || directory.get() < 0 ||
                startTime(directory.get(), "stat") != before) {
                return std::nullopt;
            }
        }
        struct stat image {};
        if (fstatat(directory.get(), "exe", &image, 0) != 0) {
            return std::nullopt;
        }
        return PeerProcess(pid, pidfd.release(), directory.release(), image.st_dev, image.st_ino);
    } catch (...) {
        return std::nullopt;
    }
}

PeerProcess::PeerProcess(PeerProcess&& other) noexcept
    : pid_(other.pid_), pidfd_(std::exchange(other.pidfd_, -1)),
      directory_(std::exchange(other.directory_, -1)), device_(other.device_),
      inode_(other.inode_) {}

PeerProcess& PeerProcess::operator=(PeerProcess&& other) noexcept {
    // The other side closes what this one held.
    std::swap(pid_, other.pid_);
    std::swap(pidfd_, other.pidfd_);
    std::swap(directory_, other.directory_);
    std::swap(device_, other.device_);
    std::swap(inode_, other.inode_);
    return *this;
}

PeerProcess::~PeerProcess() {
    if (pidfd_ >= 0) {
        close(pidfd_);
    }
    if (directory_ >= 0) {
        close(directory_);
    }
}

bool PeerProcess::alive() const {
    return signalable(pidfd_);
}

bool PeerProcess::runsPinnedImage() const {
    struct stat image {};
    return fstatat(directory_, "exe", &image, 0) == 0 && image.st_dev == device_ &&
           image.st_ino == inode_;
}

bool PeerProcess::sent(pid_t senderID) const {
    return senderID == pid_ && alive() && runsPinnedImage();
}

PeerCodeIdentity PeerProcess::codeIdentity() const {
    try {
        FileDescriptor executable(openat(directory_, "exe", O_RDONLY | O_CLOEXEC));
        struct stat status {};
        if (executable.get() < 0 || fstat(executable.get(), &status) != 0 ||
            !S_ISREG(status.st_mode) || status.st_dev != device_ || status.st_ino != inode_ ||
            !inOwnUserNamespace(directory_)) {
            return {};
        }
        PeerCodeIdentity identity;
        identity.administratorInstalled = status.st_uid == 0 && (status.st_mode & 022) == 0;
        identity.note = readElfIdentityNote(
            static_cast<std::uint64_t>(status.st_size),
            [fd = executable.get()](std::uint64_t offset, std::span<std::uint8_t> out) {
                std::size_t done = 0;
                while (done < out.size()) {
                    ssize_t got = pread(fd, out.data() + done, out.size() - done,
                                        static_cast<off_t>(offset + done));
                    if (got < 0 && errno == EINTR) {
                        continue;
                    }
                    if (got <= 0) {
                        return false;
                    }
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
