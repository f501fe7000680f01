/*
 * Creates the folder if it is missing, opens it, and hands back the descriptor only if the owner
 * matches and neither group nor others may write. An existing folder keeps its mode and is merely
 * checked.
 */
#include "TrustedFolder.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <system_error>

namespace orvanta {

FileDescriptor openTrustedFolder(const std::filesystem::path& path, uid_t owner, mode_t mode) {
    if (::mkdir(path.c_str(), mode) == 0) {
        // mkdir honours the umask; the folder must have the mode asked for whatever it is.
        if (::chmod(path.c_str(), mode) != 0) {
            throw std::system_error(errno, std::generic_category(),
                                    "cannot set the mode of " + path.string());
        }
    } else if (errno != EEXIST) {
        throw std::system_error(errno, std::generic_category(), "cannot create " + path.string());
    }
    // O_NOFOLLOW refuses a symbolic link as the last part of the path; links in earlier parts are
    // still followed.
    FileDescriptor folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.get() < 0) {
        if (errno == ENOTDIR || errno == ELOOP) {
            throw UntrustedFolder(path.string() + " is not a directory");
        }
        throw std::system_error(errno, std::generic_category(), "cannot open " + path.string());
    }
    struct stat status {};
    // Examines the open descriptor rather than the path, so the folder checked is the very one
    // returned, even if the path is swapped meanwhile.
    if (::fstat(folder.get(), &status) != 0) {
        throw std::system_error(errno, std::generic_category(), "cannot examine " + path.string());
    }
    if (status.st_uid != owner || (status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        throw UntrustedFolder(path.string() + " is not a folder that only its owner can change");
    }
    return folder;
}

} // namespace orvanta
