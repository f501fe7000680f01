#include "AtomicReplace.h"
#include "platform/base/DescriptorIo.h"
#include "platform/base/FileDescriptor.h"
#include "platform/base/SystemError.h"

#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace orvanta {
namespace {

int createExclusively(int folder, const std::string& auxiliary, mode_t mode) {
    return ::openat(folder, auxiliary.c_str(),
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, mode);
}

/// Creates the auxiliary file, removing what a killed run left under its name first.
int createAuxiliary(int folder, const std::string& auxiliary, mode_t mode) {
    int fd = createExclusively(folder, auxiliary, mode);
    if (fd >= 0 || errno != EEXIST) {
        return fd;
    }
    struct stat leftover {};
    if (::fstatat(folder, auxiliary.c_str(), &leftover, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISDIR(leftover.st_mode)) {
        throwSystemError(auxiliary + " is a folder in the way; it must be removed by hand", EISDIR);
    }
    // A file, link or other node there can only be the remains of a run that was killed
    // between creating and renaming it, since writers take turns.
    if (::unlinkat(folder, auxiliary.c_str(), 0) != 0 && errno != ENOENT) {
        throwSystemError("cannot remove the leftover " + auxiliary, errno);
    }
    return createExclusively(folder, auxiliary, mode);
}

} // namespace

std::string auxiliaryFileName(std::string_view name) {
    return "." + std::string(name) + ".new";
}

void replaceFileAtomically(int folder, std::string_view name, std::string_view bytes, mode_t mode) {
    if (name.empty() || name == "." || name == ".." ||
        name.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) {
        throw std::invalid_argument("not a file name: " + std::string(name));
    }
    const std::string target(name);
    const std::string auxiliary = auxiliaryFileName(name);
    FileDescriptor file(createAuxiliary(folder, auxiliary, mode));
    if (file.get() < 0) {
        throwSystemError("cannot create " + auxiliary, errno);
    }
    try {
        // Before any byte is written: the umask may only have narrowed the mode asked for.
        if (::fchmod(file.get(), mode) != 0) {
            throwSystemError("cannot set the mode of " + auxiliary, errno);
        }
        if (const int error = writeAll(file.get(), bytes)) {
            throwSystemError("cannot write " + auxiliary, error);
        }
        // The bytes are on disk before the name points at them, so a crash leaves either the
        // old file or the whole new one.
        if (::fsync(file.get()) != 0) {
            throwSystemError("cannot flush " + auxiliary, errno);
        }
        if (file.closeNow() != 0) {
            throwSystemError("cannot write " + auxiliary, errno);
        }
        if (::renameat(folder, auxiliary.c_str(), folder, target.c_str()) != 0) {
            throwSystemError("cannot replace " + target, errno);
        }
    } catch (...) {
        ::unlinkat(folder, auxiliary.c_str(), 0);
        throw;
    }
    // The rename itself lasts only once the folder is on disk.
    if (::fsync(folder) != 0) {
        throwSystemError("cannot flush the folder of " + target, errno);
    }
}

void replaceFileAtomically(const std::filesystem::path& file, std::string_view bytes, mode_t mode) {
    std::filesystem::path folder = file.parent_path();
    if (folder.empty()) {
        folder = ".";
    }
    FileDescriptor opened(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (opened.get() < 0) {
        throwSystemError("cannot open " + folder.string(), errno);
    }
    replaceFileAtomically(opened.get(), file.filename().string(), bytes, mode);
}

} // namespace orvanta
