#pragma once

#include "platform/base/FileDescriptor.h"

#include <filesystem>
#include <stdexcept>
#include <sys/types.h>

namespace orvanta {

/// A folder that is there but cannot be trusted; what() names the path and why.
class UntrustedFolder : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// Opens the folder at `path` without following a link, first creating it with exactly `mode`,
/// whatever the umask, when nothing is there (its parent must exist). The folder opened must be
/// owned by `owner` and not writable by group or others; that is checked on the open descriptor,
/// so nothing put in its place afterwards counts. Throws UntrustedFolder when what is there is
/// not such a folder, std::system_error when it cannot be created, opened or examined.
FileDescriptor openTrustedFolder(const std::filesystem::path& path, uid_t owner, mode_t mode);

} // namespace orvanta
