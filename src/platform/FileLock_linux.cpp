/*
 * Takes an flock lock by trying without blocking and sleeping between tries, because flock itself
 * has no time limit. The descriptor is the whole state: an object with a non-negative one closes
 * it, and a moved-from object holds -1 and closes nothing.
 */
#include "FileLock.h"

#include <cerrno>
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

[[noreturn]] void fail(int error, const std::filesystem::path& path) {
    throw std::system_error(error, std::generic_category(), "cannot lock " + path.string());
}

} // namespace

std::optional<ExclusiveFileLock> ExclusiveFileLock::acquire(const std::filesystem::path& path,
                                                            std::chrono::milliseconds patience) {
    // O_NONBLOCK: a fifo put in its place must not stall the open.
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0)
        fail(errno, path);
    // From here the object owns the descriptor, so every throw or empty return below closes it.
    ExclusiveFileLock lock(fd);
    struct stat status {};
    if (fstat(fd, &status) != 0)
        fail(errno, path);
    if (!S_ISREG(status.st_mode))
        fail(EINVAL, path);

    auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0)
            return lock;
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK)
            fail(errno, path);
        // The time is looked at only after a failed try, so a patience of zero still gets one
        // attempt.
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return std::nullopt;
        // The last sleep is cut to the time left: a patience of 25 ms sleeps at most about 10, 10
        // and 5 ms, then tries once more before giving up.
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(pollInterval, deadline - now));
    }
}

ExclusiveFileLock::ExclusiveFileLock(ExclusiveFileLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)) {}

ExclusiveFileLock& ExclusiveFileLock::operator=(ExclusiveFileLock&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0)
            close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

ExclusiveFileLock::~ExclusiveFileLock() {
    if (fd_ >= 0)
        close(fd_);
}

} // namespace orvanta
