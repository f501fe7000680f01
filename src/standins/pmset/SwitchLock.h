#pragma once

#include "OwnedFolder.h"

#include <chrono>
#include <filesystem>
#include <sys/types.h>

namespace orvanta {

/// One switch at a time: an exclusive lock on the root-only folder `folder` (created 0700 when
/// missing), held for the object's life. Others cannot even open that folder, so no other user
/// can take the lock to hold switching up. Throws PmsetError when another switch still holds
/// it at `deadline`.
class SwitchLock {
public:
    SwitchLock(const std::filesystem::path& folder, uid_t owner,
               std::chrono::steady_clock::time_point deadline);

private:
    OwnedFolder folder_;
};

} // namespace orvanta
