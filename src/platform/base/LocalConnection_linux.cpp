/*
 * Connects to Unix sockets in two ways: a connect that may wait for room in the listener's queue,
 * and a nonblocking probe that only learns whether somebody listens.
 */
#include "FileDescriptor.h"
#include "LocalConnection.h"
#include "SystemError.h"

#include <cerrno>
#include <sys/socket.h>

namespace orvanta {

int connectWithin(int connection, const sockaddr_un& address, std::chrono::milliseconds limit) {
    // 1500 ms becomes 1 s and 500000 µs. The kernel takes a zero time-out as no limit at all.
    const timeval bound{static_cast<time_t>(limit.count() / 1000),
                        static_cast<suseconds_t>((limit.count() % 1000) * 1000)};
    ::setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof(bound));
    // EISCONN counts as success only after an interrupted attempt; on the first try it is returned
    // as an error.
    bool interrupted = false;
    for (;;) {
        if (::connect(connection, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) ==
            0) {
            return 0;
        }
        // An interrupted connect may have gone through meanwhile; asked again, it says so.
        if (interrupted && errno == EISCONN) {
            return 0;
        }
        if (errno != EINTR) {
            return errno;
        }
        interrupted = true;
    }
}

bool someoneListens(const sockaddr_un& address, int type) {
    const FileDescriptor probe(::socket(AF_UNIX, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (probe.get() < 0) {
        throwSystemError("cannot create a socket", errno);
    }
    // A left-over socket file gives ECONNREFUSED and a missing one ENOENT, and both count as
    // nobody listening.
    return ::connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) ==
               0 ||
           errno == EAGAIN;
}

} // namespace orvanta
