#include "OwnedFolder.h"

#include "SleepSwitch.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace orvanta {
namespace {

[[noreturn]] void fail(const std::filesystem::path& path, const char* what) {
    throw std::system_error(errno, std::generic_category(), what + path.string());
}

} // namespace

OwnedFolder::OwnedFolder(const std::filesystem::path& path, uid_t owner, mode_t mode)
    : path_(path) {
    if (::mkdir(path.c_str(), mode) == 0) {
        // mkdir honours the umask; the folder must have the mode asked for whatever it is.
        if (::chmod(path.c_str(), mode) != 0)
            fail(path, "cannot set the mode of ");
    } else if (errno != EEXIST) {
        fail(path, "cannot create ");
    }
    fd_ = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd_ < 0) {
        if (errno == ENOTDIR || errno == ELOOP)
            throw PmsetError(path.string() + " is not a directory");
        fail(path, "cannot open ");
    }
    // The checks hold for the folder actually opened, not for one put in its place since.
    struct stat status {};
    if (::fstat(fd_, &status) != 0) {
        int error = errno;
        ::close(fd_);
        throw std::system_error(error, std::generic_category(), "cannot examine " + path.string());
    }
    if (status.st_uid != owner || (status.st_mode & 0022) != 0) {
        ::close(fd_);
        throw PmsetError(path.string() + " is not a folder that only its owner can change");
    }
}

OwnedFolder::~OwnedFolder() {
    if (fd_ >= 0)
        ::close(fd_);
}

} // namespace orvanta
