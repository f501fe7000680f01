#pragma once

#include <chrono>
#include <filesystem>
#include <optional>

namespace orvanta {

/// An exclusive flock(2) lock on a file. It belongs to the open file description, so it lasts
/// for as long as this object or any process that inherited its descriptor keeps it open.
class ExclusiveFileLock {
public:
    /// Opens `path` (created with mode 0600 when missing, never through a symbolic link) and
    /// waits up to `patience` for the lock; none when it is still held by then. Throws
    /// std::system_error when the file cannot be opened or is not a regular file.
    static std::optional<ExclusiveFileLock> acquire(const std::filesystem::path& path,
                                                    std::chrono::milliseconds patience);

    ExclusiveFileLock(ExclusiveFileLock&& other) noexcept;
    ExclusiveFileLock& operator=(ExclusiveFileLock&& other) noexcept;
    ExclusiveFileLock(const ExclusiveFileLock&) = delete;
    ExclusiveFileLock& operator=(const ExclusiveFileLock&) = delete;
    ~ExclusiveFileLock();

    /// Close-on-exec; a child that is to hold the lock too must be handed it explicitly.
    int descriptor() const { return fd_; }

private:
    explicit ExclusiveFileLock(int fd) : fd_(fd) {}
    int fd_;
};

} // namespace orvanta
