#pragma once

#include <chrono>
#include <filesystem>
#include <optional>

namespace orvanta {

/// Whether a lock that a parent process took and handed down counts as this process's own.
enum class InheritedLock {
    /// Only a lock taken by this process itself counts.
    ignored,
    /// When this process already holds a descriptor of the same file (one that the parent left
    /// open for it, on the lock it holds), the lock is taken through that descriptor, so a
    /// lock the parent holds for it is granted at once instead of waited for.
    adopted,
};

/// An exclusive flock(2) lock on a file. It belongs to the open file description, so it lasts
/// for as long as this object or any process that inherited its descriptor keeps it open.
class ExclusiveFileLock {
public:
    /// Opens `path` (created with mode 0600 when missing, never through a symbolic link) and
    /// waits up to `patience` for the lock; none when it is still held by then. Throws
    /// std::system_error when the file cannot be opened, or is not a regular file of this
    /// process's user that nobody else may open: anyone who can open it can hold the lock.
    static std::optional<ExclusiveFileLock>
    acquire(const std::filesystem::path& path, std::chrono::milliseconds patience,
            InheritedLock inherited = InheritedLock::ignored);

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
