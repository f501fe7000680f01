/*
 * Claims a socket path in steps whose order matters: open the folder, lock it, look at what sits
 * on the path, then bind and listen under a temporary name. announce() later renames that name
 * onto the path, and the destructor unlinks whichever of the two is current. The device and inode
 * noted once the socket listens stay the same across the rename, so they identify it under either
 * name.
 */
#include "UrlHandlerListener.h"

#include "platform/base/FileDescriptor.h"
#include "platform/base/LocalConnection.h"
#include "platform/base/LocalSocketAddress.h"
#include "platform/base/SystemError.h"
#include "platform/base/Uuid.h"
#include "platform/files/CreateFolders.h"
#include "platform/files/TrustedFolder.h"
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

/// Opens the socket's folder, creating what is missing of it, without following a link; only
/// this user may control it, and a folder wider than 0700 is narrowed to that.
FileDescriptor socketFolder(const std::filesystem::path& folder) {
    // Only the parents are made here; the folder itself is left to openTrustedFolder, which is
    // told the owner and mode to require.
    createFolders(folder.parent_path(), 0700);
    try {
        return openTrustedFolder(folder, ::geteuid(), 0700, ExistingFolderMode::setToMode);
    } catch (const UntrustedFolder& refused) {
        switch (refused.flaw()) {
        case FolderFlaw::foreignOwner:
            throw ListenerRefused(folder.string() + " belongs to another user.");
        case FolderFlaw::openToOthers:
            throw ListenerRefused(folder.string() + " can be written by other users.");
        case FolderFlaw::notAFolder:
            break;
        }
        throwSystemError("cannot open " + folder.string(), refused.openError());
    }
}

} // namespace

UrlHandlerListener::UrlHandlerListener(const std::filesystem::path& path)
    : path_(path), folder_(socketFolder(path_.parent_path())) {
    // The kernel drops this lock when the descriptor closes, even after a crash, so no leftover
    // lock can block the next start.
    if (::flock(folder_.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            throw ListenerRefused("another instance of the app is already running on " +
                                  path_.string() + ".");
        }
        throwSystemError("cannot lock " + path_.parent_path().string(), errno);
    }
    struct stat existing {};
    // lstat does not follow a symbolic link, so a link on the path is refused as not being a
    // socket.
    if (::lstat(path_.c_str(), &existing) == 0) {
        if (!S_ISSOCK(existing.st_mode)) {
            throw ListenerRefused(path_.string() + " exists and is not a socket.");
        }
        // A socket without a listener is left in place here; the rename in announce() replaces it.
        if (someoneListens(localSocketAddress(path_, folder_.get()), SOCK_STREAM)) {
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
        throwSystemError("cannot create a socket", errno);
    }
    if (::bind(socket_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        throwSystemError("cannot bind " + temporary.string(), errno);
    }
    temporary_ = temporary;
    struct stat bound {};
    // The mode is narrowed before listen(), because no connection can be made until then.
    if (::chmod(temporary.c_str(), 0600) != 0 || ::listen(socket_.get(), SOMAXCONN) != 0 ||
        ::lstat(temporary.c_str(), &bound) != 0) {
        // unlink may change errno, so it is saved first. The name is removed here because the
        // destructor does not run when the constructor throws.
        const int saved = errno;
        ::unlink(temporary.c_str());
        throwSystemError("cannot listen on " + temporary.string(), saved);
    }
    device_ = bound.st_dev;
    inode_ = bound.st_ino;
}

void UrlHandlerListener::announce() {
    // The rename is atomic: a client finds the old entry or the new socket, with no gap between.
    // After a failure announced_ stays false and the destructor removes the temporary name.
    if (::rename(temporary_.c_str(), path_.c_str()) != 0) {
        throwSystemError("cannot listen on " + path_.string(), errno);
    }
    announced_ = true;
}

UrlHandlerListener::~UrlHandlerListener() {
    const std::filesystem::path& entry = announced_ ? path_ : temporary_;
    struct stat current {};
    // An entry that has since been put there by someone else differs in device or inode and is
    // left alone. The folder lock is still held here, as members are destroyed after this body.
    if (::lstat(entry.c_str(), &current) == 0 && current.st_dev == device_ &&
        current.st_ino == inode_) {
        ::unlink(entry.c_str());
    }
}

} // namespace orvanta
