#pragma once

#include "platform/base/FileDescriptor.h"

#include <filesystem>
#include <stdexcept>
#include <string>
#include <sys/types.h>

namespace orvanta {

/// Why a folder cannot be trusted.
enum class FolderFlaw {
    notAFolder,   ///< something else is there, a link to a folder included
    foreignOwner, ///< another user owns it
    openToOthers, ///< group or others can write to it
};

/// A folder that is there but cannot be trusted; what() names the path and why, in words
/// that fit any caller; flaw() lets a caller say it in its own.
class UntrustedFolder : public std::runtime_error {
public:
    UntrustedFolder(const std::string& what, FolderFlaw flaw, int openError = 0)
        : std::runtime_error(what), flaw_(flaw), openError_(openError) {}

    FolderFlaw flaw() const { return flaw_; }
    /// For notAFolder, the errno with which opening it as a folder failed (ENOTDIR, or ELOOP
    /// for a link); 0 otherwise.
    int openError() const { return openError_; }

private:
    FolderFlaw flaw_;
    int openError_;
};

/// What becomes of the mode of a folder that was there already and passed the checks.
enum class ExistingFolderMode {
    kept,      ///< left as it is
    setToMode, ///< its permission bits set to exactly those asked for
};

/// Opens the folder at `path` without following a link, first creating it with exactly `mode`,
/// whatever the umask, when nothing is there (its parent must exist). The folder opened must be
/// owned by `owner` and not writable by group or others; that is checked on the open descriptor,
/// so nothing put in its place afterwards counts; a folder that passes may then be set to
/// `mode`, through the same descriptor. Throws UntrustedFolder when what is there is not such a
/// folder, std::system_error when it cannot be created, opened, examined or set.
FileDescriptor openTrustedFolder(const std::filesystem::path& path, uid_t owner, mode_t mode,
                                 ExistingFolderMode existing = ExistingFolderMode::kept);

} // namespace orvanta
