#include "UrlHandlerListener.h"

#include "platform/base/FileDescriptor.h"
#include "platform/base/LocalSocketAddress.h"
#include "platform/base/Uuid.h"
#include "platform/urlhandler/UrlHandlerChannel.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace orvanta {

namespace {

[[noreturn]] void throwErrno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

void createFolders(const std::filesystem::path& folder) {
    std::error_code error;
    if (folder.empty() || std::filesystem::is_directory(folder, error)) {
        return;
    }
    createFolders(folder.parent_path());
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        throwErrno("cannot create " + folder.string());
    }
}

/// Opens the folder without following a link and checks that only this user controls it.
FileDescriptor trustedFolder(const std::filesystem::path& folder) {
    createFolders(folder);
    FileDescriptor descriptor(
        ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (descriptor.get() < 0) {
        throwErrno("cannot open " + folder.string());
    }
    struct stat status {};
    if (::fstat(descriptor.get(), &status) != 0) {
        throwErrno("cannot examine " + folder.string());
    }
    if (status.st_uid != ::geteuid()) {
        throw ListenerRefused(folder.string() + " belongs to another user.");
    }
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        throw ListenerRefused(folder.string() + " can be written by other users.");
    }
    if ((status.st_mode & 0777) != 0700 && ::fchmod(descriptor.get(), 0700) != 0) {
        throwErrno("cannot restrict " + folder.string());
    }
    return descriptor;
}

bool someoneListens(int folder, const std::filesystem::path& path) {
    const sockaddr_un address = localSocketAddress(path, folder);
    const FileDescriptor probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (probe.get() < 0) {
        throwErrno("cannot create a socket");
    }
    return ::connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) ==
           0;
}

} // namespace

UrlHandlerListener::UrlHandlerListener(const std::filesystem::path& path)
    : path_(path), folder_(trustedFolder(path_.parent_path())) {
    if (::flock(folder_.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            throw ListenerRefused("another instance of the app is already running on " +
                                  path_.string() + ".");
        }
        throwErrno("cannot lock " + path_.parent_path().string());
    }
    struct stat existing {};
    if (::lstat(path_.c_str(), &existing) == 0) {
        if (!S_ISSOCK(existing.st_mode)) {
            throw ListenerRefused(path_.string() + " exists and is not a socket.");
        }
        if (someoneListens(folder_.get(), path_)) {
            throw ListenerRefused("another program is already listening on " + path_.string() +
                                  ".");
        }
    }

    // Short, so that it fits a socket address wherever the final name does.
    const std::string temporaryName = "." + randomUuidString().substr(0, 8);
    const std::filesystem::path temporary = path_.parent_path() / temporaryName;
    const sockaddr_un address = localSocketAddress(temporary, folder_.get());
    socket_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (socket_.get() < 0) {
        throwErrno("cannot create a socket");
    }
    if (::bind(socket_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        throwErrno("cannot bind " + temporary.string());
    }
    temporary_ = temporary;
    struct stat bound {};
    if (::chmod(temporary.c_str(), 0600) != 0 || ::listen(socket_.get(), SOMAXCONN) != 0 ||
        ::lstat(temporary.c_str(), &bound) != 0) {
        const int saved = errno;
        ::unlink(temporary.c_str());
        errno = saved;
        throwErrno("cannot listen on " + temporary.string());
    }
    device_ = bound.st_dev;
    inode_ = bound.st_ino;
}

void UrlHandlerListener::announce() {
    if (::rename(temporary_.c_str(), path_.c_str()) != 0) {
        throwErrno("cannot listen on " + path_.string());
    }
    announced_ = true;
}

UrlHandlerListener::~UrlHandlerListener() {
    const std::filesystem::path& entry = announced_ ? path_ : temporary_;
    struct stat current {};
    if (::lstat(entry.c_str(), &current) == 0 && current.st_dev == device_ &&
        current.st_ino == inode_) {
        ::unlink(entry.c_str());
    }
}

} // namespace orvanta
