/*
 * Opens a non-blocking local socket and connects it in one attempt, so a failure at either step
 * reaches the caller as an exception.
 */
#include "ServiceSocketClient.h"
#include "platform/base/LocalSocketAddress.h"
#include "platform/base/SystemError.h"

#include <cerrno>
#include <sys/socket.h>
#include <sys/un.h>

namespace orvanta {

FileDescriptor connectToServiceSocket(const std::filesystem::path& path) {
    const sockaddr_un address = localSocketAddress(path);
    // The type must match the listening socket's SOCK_SEQPACKET, or connect fails with EPROTOTYPE.
    FileDescriptor connection(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (connection.get() < 0) {
        throwSystemError("cannot create a socket", errno);
    }
    if (::connect(connection.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) !=
        0) {
        throwSystemError("cannot connect to " + path.string(), errno);
    }
    return connection;
}

} // namespace orvanta
