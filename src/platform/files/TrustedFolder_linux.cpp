/*
 * Makes the folder when nothing is there, then opens it and judges it by its descriptor, so a
 * folder just made passes the same checks as one found. The caller gets the very descriptor that
 * was checked.
 */
#include "TrustedFolder.h"
#include "platform/base/SystemError.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <system_error>

namespace orvanta {

FileDescriptor openTrustedFolder(const std::filesystem::path& path, uid_t owner, mode_t mode,
                                 ExistingFolderMode existing) {
    if (::mkdir(path.c_str(), mode) == 0) {
        // mkdir honours the umask; the folder must have the mode asked for whatever it is.
        if (::chmod(path.c_str(), mode) != 0) {
            throwSystemError("cannot set the mode of " + path.string(), errno);
        }
    } else if (errno != EEXIST) {
        // EEXIST says only that the name is taken, perhaps by a file or a link; the open below
        // tells which.
        throwSystemError("cannot create " + path.string(), errno);
    }
    FileDescriptor folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.get() < 0) {
        if (errno == ENOTDIR || errno == ELOOP) {
            throw UntrustedFolder(path.string() + " is not a directory", FolderFlaw::notAFolder,
                                  errno);
        }
        throwSystemError("cannot open " + path.string(), errno);
    }
    struct stat status {};
    if (::fstat(folder.get(), &status) != 0) {
        throwSystemError("cannot examine " + path.string(), errno);
    }
    // A folder with both flaws is reported as foreignOwner.
    if (status.st_uid != owner || (status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        throw UntrustedFolder(path.string() + " is not a folder that only its owner can change",
                              status.st_uid != owner ? FolderFlaw::foreignOwner
                                                     : FolderFlaw::openToOthers);
    }
    // With 0700 asked for, a folder at 0755 passes the check above and is narrowed here; one
    // already at 0700 is not touched.
    if (existing == ExistingFolderMode::setToMode && (status.st_mode & 0777) != (mode & 0777) &&
        ::fchmod(folder.get(), mode) != 0) {
        throwSystemError("cannot restrict " + path.string(), errno);
    }
    return folder;
}

} // namespace orvanta
