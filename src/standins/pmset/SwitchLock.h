#pragma once

#include "platform/files/ExclusiveFileLock.h"

#include <chrono>
#include <filesystem>
#include <optional>

namespace orvanta {

/// One switch at a time: an exclusive lock on the file `lock`, the one that the helper holds
/// around each command it runs (powerCommandLockPath()), held for the object's life. When the
/// process that started this one handed it the lock it holds, that lock is used. Throws
/// PmsetError when another switch still holds it at `deadline`, or when the file cannot be
/// trusted (not a regular file of this user that only its owner can open).
class SwitchLock {
public:
    SwitchLock(const std::filesystem::path& lock, std::chrono::steady_clock::time_point deadline);

private:
    std::optional<ExclusiveFileLock> lock_;
};

} // namespace orvanta
