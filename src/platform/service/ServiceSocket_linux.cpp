#include "ServiceSocket.h"
#include "platform/base/FileDescriptor.h"
#include "platform/base/LocalConnection.h"
#include "platform/base/LocalSocketAddress.h"
#include "platform/base/SystemError.h"
#include "platform/files/TrustedFolder.h"

#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <system_error>
#include <unistd.h>

namespace orvanta {
namespace {

/// The directory must be one that only root can change, or someone else could swap the socket.
void prepareDirectory(const std::filesystem::path& directory) {
    try {
        openTrustedFolder(directory, 0, 0755);
    } catch (const UntrustedFolder&) {
        throw std::runtime_error(directory.string() +
                                 " is not a directory that only root can change");
    }
}

} // namespace

int listenOnServiceSocket(const std::filesystem::path& directory, std::string_view serviceName) {
    prepareDirectory(directory);
    std::filesystem::path path = directory / std::string(serviceName);
    const sockaddr_un address = localSocketAddress(path);

    struct stat status {};
    if (lstat(path.c_str(), &status) == 0) {
        if (S_ISDIR(status.st_mode)) {
            throw std::runtime_error(path.string() + " is a directory");
        }
        // Replacing a socket that is still served would cut the running helper off from its
        // clients.
        if (S_ISSOCK(status.st_mode) && someoneListens(address, SOCK_SEQPACKET)) {
            throw std::runtime_error(path.string() + " is served by another process");
        }
        if (unlink(path.c_str()) != 0) {
            throwSystemError("cannot replace " + path.string(), errno);
        }
    }
    FileDescriptor fd(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd.get() < 0) {
        throwSystemError("cannot create the service socket", errno);
    }
    // Set before any connection exists, so every accepted socket inherits it and each packet
    // names the process that sent it.
    int on = 1;
    if (setsockopt(fd.get(), SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0) {
        throwSystemError("cannot ask for the senders' credentials", errno);
    }
    if (bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        throwSystemError("cannot bind " + path.string(), errno);
    }
    // Any local user may connect; admission is decided per connection.
    if (chmod(path.c_str(), 0666) != 0) {
        throwSystemError("cannot set the mode of " + path.string(), errno);
    }
    if (listen(fd.get(), SOMAXCONN) != 0) {
        throwSystemError("cannot listen on " + path.string(), errno);
    }
    return fd.release();
}

} // namespace orvanta
