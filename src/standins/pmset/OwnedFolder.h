#pragma once

#include "platform/base/FileDescriptor.h"

#include <filesystem>
#include <sys/types.h>

namespace orvanta {

/// An open folder that only its owner can change, closed when the object goes away.
class OwnedFolder {
public:
    /// Opens `path` (never through a link) as a folder owned by `owner` that group and others
    /// cannot write, first creating it with exactly `mode` when nothing is there (its parent
    /// must exist). Throws PmsetError naming the path when what is there cannot be trusted,
    /// std::system_error when it cannot be examined or created.
    OwnedFolder(const std::filesystem::path& path, uid_t owner, mode_t mode);

    int descriptor() const { return folder_.get(); }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    FileDescriptor folder_;
};

} // namespace orvanta
