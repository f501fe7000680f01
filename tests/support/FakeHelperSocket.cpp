/*
 * Plays the serving end of a helper socket for one client at a time. A test accepts a client,
 * reads its packets into asked_, may reply, and drops it; taking a waiting connection leaves that
 * client alone.
 */
#include "FakeHelperSocket.h"

#include "Patience.h"
#include "platform/base/LocalSocketAddress.h"

#include <cerrno>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/un.h>
#include <system_error>
#include <unistd.h>

namespace orvanta::test {

FakeHelperSocket::FakeHelperSocket(std::filesystem::path path) : path_(std::move(path)) {
    // SOCK_SEQPACKET keeps packet boundaries, so one recv yields one packet.
    listener_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    const sockaddr_un address = localSocketAddress(path_);
    if (listener_ < 0 ||
        ::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(listener_, 8) != 0) {
        // Saved first, because close() may overwrite errno.
        const int error = errno;
        if (listener_ >= 0) {
            ::close(listener_);
        }
        throw std::system_error(error, std::generic_category(),
                                "cannot serve a helper socket at " + path_.string());
    }
}

FakeHelperSocket::~FakeHelperSocket() {
    dropClient();
    ::close(listener_);
}

bool FakeHelperSocket::readable(int descriptor, std::chrono::milliseconds bound) const {
    pollfd watched{descriptor, POLLIN, 0};
    // poll also reports a hang-up, so a closed peer counts as readable and the next recv returns
    // 0.
    return ::poll(&watched, 1, static_cast<int>(bound.count())) == 1;
}

bool FakeHelperSocket::acceptClient(std::chrono::milliseconds bound) {
    if (!readable(listener_, patient(bound))) {
        return false;
    }
    // The earlier client is dropped only once another is waiting; a timeout leaves it connected.
    dropClient();
    client_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    return client_ >= 0;
}

bool FakeHelperSocket::takeWaitingConnection() {
    if (!readable(listener_, std::chrono::milliseconds(0))) {
        return false;
    }
    const int accepted = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (accepted < 0) {
        return false;
    }
    ::close(accepted);
    return true;
}

std::string FakeHelperSocket::nextPacket() {
    if (!readable(client_, patient(std::chrono::seconds(5)))) {
        return "(nothing)";
    }
    char buffer[256];
    // A packet longer than the buffer is cut to 256 bytes and the rest is lost.
    const ssize_t size = ::recv(client_, buffer, sizeof(buffer), 0);
    if (size < 0) {
        return "(error)";
    }
    asked_.emplace_back(buffer, static_cast<std::size_t>(size));
    return asked_.back();
}

bool FakeHelperSocket::reply(const std::string& packet) {
    return ::send(client_, packet.data(), packet.size(), 0) == static_cast<ssize_t>(packet.size());
}

// Reads until the client closes, fails or stays silent. The last entry tells which: a 5-byte
// packet and a close give {5, 0}, while silence or an error ends with -1.
std::vector<ssize_t> FakeHelperSocket::drain() {
    std::vector<ssize_t> sizes;
    for (;;) {
        if (!readable(client_, patient(std::chrono::seconds(5)))) {
            sizes.push_back(-1);
            return sizes;
        }
        char buffer[256];
        const ssize_t size = ::recv(client_, buffer, sizeof(buffer), 0);
        sizes.push_back(size);
        if (size <= 0) {
            return sizes;
        }
        asked_.emplace_back(buffer, static_cast<std::size_t>(size));
    }
}

void FakeHelperSocket::dropClient() {
    if (client_ >= 0) {
        ::close(client_);
        client_ = -1;
    }
}

} // namespace orvanta::test
