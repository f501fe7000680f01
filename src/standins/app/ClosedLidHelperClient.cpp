#include "ClosedLidHelperClient.h"

#include "platform/base/FileDescriptor.h"
#include "platform/service/ServiceSocketClient.h"
#include "protocol/HelperPacket.h"

#include <cerrno>
#include <exception>
#include <sys/socket.h>

namespace orvanta {

ClosedLidHelperClient::ClosedLidHelperClient(asio::io_context& context, std::string socketPath,
                                             ReplyObserver observer)
    : socketPath_(std::move(socketPath)), observer_(std::move(observer)), socket_(context) {}

ClosedLidHelperClient::~ClosedLidHelperClient() {
    disconnect();
}

bool ClosedLidHelperClient::renew() {
    if (!socket_.is_open() && !connect()) {
        return false;
    }
    return sendPacket(HelperPacket::encodeRequest(
        RenewPacket{nextCall_++, onlyOnPower, batteryLimit, remainingSeconds}));
}

void ClosedLidHelperClient::release() {
    if (!socket_.is_open()) {
        return;
    }
    if (!sendPacket(HelperPacket::encodeRequest(ReleasePacket{nextCall_++}))) {
        // The helper takes the end of the connection as a release, so a release that cannot be
        // handed over now is not lost.
        disconnect();
    }
}

void ClosedLidHelperClient::readReplies() {
    while (socket_.is_open()) {
        // One byte more than the largest reply, so that MSG_TRUNC tells an oversized one apart.
        std::uint8_t buffer[HelperPacket::largestReply + 1];
        const ssize_t size =
            ::recv(socket_.native_handle(), buffer, sizeof(buffer), MSG_DONTWAIT | MSG_TRUNC);
        if (size < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return;
        }
        if (size < 0 && errno == EINTR) {
            continue;
        }
        const auto reply =
            size > 0 && static_cast<std::size_t>(size) < sizeof(buffer)
                ? HelperPacket::decodeReply(std::span(buffer, static_cast<std::size_t>(size)))
                : std::nullopt;
        if (!reply) {
            // The helper ended the connection, or spoke out of turn: start afresh next time.
            disconnect();
            return;
        }
        if (observer_) {
            observer_(reply->call, reply->success, reply->word);
        }
    }
}

bool ClosedLidHelperClient::connect() {
    FileDescriptor descriptor;
    try {
        descriptor = connectToServiceSocket(socketPath_);
    } catch (const std::exception&) {
        // No helper there now, its backlog full, or a path no socket can have: the next
        // renewal tries again.
        return false;
    }
    asio::error_code error;
    socket_.assign(descriptor.get(), error);
    if (error) {
        return false;
    }
    // The socket owns it now.
    descriptor.release();
    ++connection_;
    watchReplies();
    return true;
}

void ClosedLidHelperClient::watchReplies() {
    const std::uint64_t watched = connection_;
    socket_.async_wait(asio::posix::descriptor_base::wait_read,
                       [this, watched](const asio::error_code& error) {
                           // A wait that was cancelled belongs to a connection that is closed,
                           // maybe with this object; only the connection that is open now is read.
                           if (error || watched != connection_) {
                               return;
                           }
                           readReplies();
                           if (socket_.is_open()) {
                               watchReplies();
                           }
                       });
}

bool ClosedLidHelperClient::sendPacket(std::span<const std::uint8_t> packet) {
    const ssize_t sent =
        ::send(socket_.native_handle(), packet.data(), packet.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent == static_cast<ssize_t>(packet.size())) {
        return true;
    }
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        // The helper is behind; this step is skipped and the next one tries again.
        return false;
    }
    disconnect();
    return false;
}

void ClosedLidHelperClient::disconnect() {
    asio::error_code ignored;
    socket_.close(ignored);
}

} // namespace orvanta
