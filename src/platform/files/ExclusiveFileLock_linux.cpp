#include "ExclusiveFileLock.h"
#include "platform/base/SystemError.h"

#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>

namespace orvanta {
namespace {

constexpr std::chrono::milliseconds pollInterval{10};

/// Another descriptor of this process on the same file as `fd`, duplicated (close-on-exec);
/// -1 when there is none.
int inheritedDescriptor(int fd, const struct stat& file) {
    DIR* listing = opendir("/proc/self/fd");
    if (listing == nullptr) {
        return -1;
    }
    int found = -1;
    while (const dirent* entry = readdir(listing)) {
        char* end = nullptr;
        long number = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || number == fd || number == dirfd(listing)) {
            continue;
        }
        struct stat other {};
        if (fstat(static_cast<int>(number), &other) == 0 && other.st_dev == file.st_dev &&
            other.st_ino == file.st_ino) {
            found = fcntl(static_cast<int>(number), F_DUPFD_CLOEXEC, 3);
            break;
        }
    }
    closedir(listing);
    return found;
}

} // namespace

std::optional<ExclusiveFileLock> ExclusiveFileLock::acquire(const std::filesystem::path& path,
                                                            std::chrono::milliseconds patience,
                                                            InheritedLock inherited) {
    // O_NONBLOCK: a fifo put in its place must not stall the open.
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) {
        throwSystemError("cannot lock " + path.string(), errno);
    }
    ExclusiveFileLock lock(fd);
    struct stat status {};
    if (fstat(fd, &status) != 0) {
        throwSystemError("cannot lock " + path.string(), errno);
    }
    if (!S_ISREG(status.st_mode)) {
        throwSystemError("cannot lock " + path.string(), EINVAL);
    }
    // Taking a lock needs no more than opening the file: one that others may open is one they
    // may hold, and so stall every command that waits for it.
    if (status.st_uid != geteuid() || (status.st_mode & 0077) != 0) {
        throw std::system_error(EPERM, std::generic_category(),
                                "cannot lock " + path.string() +
                                    ": it is not a file that only its owner can open");
    }
    if (inherited == InheritedLock::adopted) {
        // Our own description would wait for the parent's, which waits for us.
        if (int handedDown = inheritedDescriptor(fd, status); handedDown >= 0) {
            lock = ExclusiveFileLock(handedDown);
        }
    }

    auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
        if (flock(lock.fd_, LOCK_EX | LOCK_NB) == 0) {
            return lock;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EWOULDBLOCK) {
            throwSystemError("cannot lock " + path.string(), errno);
        }
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(pollInterval, deadline - now));
    }
}

ExclusiveFileLock::ExclusiveFileLock(ExclusiveFileLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)) {}

ExclusiveFileLock& ExclusiveFileLock::operator=(ExclusiveFileLock&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) {
            close(fd_);
        }
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

ExclusiveFileLock::~ExclusiveFileLock() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

} // namespace orvanta
