#include "SocketConnection.h"

#include "platform/service/SocketPackets.h"

#include <asio/post.hpp>
#include <cerrno>
#include <sys/socket.h>

namespace orvanta {

SocketConnection::SocketConnection(asio::io_context& context, int fd, uid_t uid,
                                   std::size_t maximumPendingReplies, Forget forget)
    : context_(context), forget_(std::move(forget)), socket_(context, fd), uid_(uid),
      maximumPendingReplies_(maximumPendingReplies) {}

void SocketConnection::admitted(PeerProcess peer) {
    peer_.emplace(std::move(peer));
    scheduleRead();
}

void SocketConnection::discard() {
    ended_ = true;
    asio::error_code ignored;
    socket_.close(ignored);
}

void SocketConnection::end(bool interrupted) {
    if (ended_) {
        return;
    }
    ended_ = true;
    asio::error_code ignored;
    socket_.close(ignored);
    exported_.reset();
    auto self = shared_from_this();
    forget_(self);
    auto interruption = std::move(interruption_);
    auto invalidation = std::move(invalidation_);
    try {
        if (interrupted && interruption) {
            interruption();
        }
        if (invalidation) {
            invalidation();
        }
    } catch (...) {
    }
}

bool SocketConnection::full() const {
    return pending_ + outbound_.size() >= maximumPendingReplies_;
}

// One packet per turn, so that a busy peer never holds up the others; the socket is read until
// it has nothing more before waiting on it, as its readiness is reported once per arrival.
void SocketConnection::scheduleRead() {
    if (ended_ || reading_ || !peer_ || full()) {
        return; // sendReply schedules again once replies have gone out
    }
    reading_ = true;
    asio::post(context_, [self = shared_from_this()] {
        self->reading_ = false;
        self->readRequest();
    });
}

void SocketConnection::readRequest() {
    if (ended_ || reading_ || full()) {
        return;
    }
    std::uint8_t buffer[HelperPacket::largestRequest + 1];
    std::optional<ReceivedPacket> packet;
    try {
        packet = receivePacket(socket_.native_handle(), buffer);
    } catch (...) {
        return end(true);
    }
    if (!packet) {
        reading_ = true;
        socket_.async_wait(asio::posix::stream_descriptor::wait_read,
                           [self = shared_from_this()](const asio::error_code& error) {
                               self->reading_ = false;
                               if (self->ended_) {
                                   return;
                               }
                               if (error) {
                                   return self->end(true);
                               }
                               self->readRequest();
                           });
        return;
    }
    // Zero bytes is the peer hanging up, or an empty packet: either way the end. A packet that
    // did not fit, or that came with descriptors, is not one of ours; nor is one sent by any
    // other process than the one admitted.
    if (packet->size == 0 || packet->truncated || !peer_->sent(packet->sender)) {
        return end(false);
    }
    auto request = HelperPacket::decodeRequest({buffer, packet->size});
    if (!request) {
        return end(false);
    }
    try {
        deliver(*request);
    } catch (...) {
        return end(false);
    }
    scheduleRead();
}

void SocketConnection::deliver(const RequestPacket& request) {
    ++pending_;
    if (const auto* renew = std::get_if<RenewPacket>(&request)) {
        exported_->renew(renew->onlyOnPower, renew->batteryLimit, renew->remainingSeconds,
                         replyTo(renew->call));
    } else {
        exported_->release(replyTo(std::get<ReleasePacket>(request).call));
    }
}

ClosedLidReply SocketConnection::replyTo(std::uint32_t call) {
    return [weak = weak_from_this(), &context = context_, call](bool success, std::string word) {
        asio::post(context, [weak, call, success, word = std::move(word)] {
            if (auto self = weak.lock()) {
                self->sendReply(ReplyPacket{call, success, word});
            }
        });
    };
}

void SocketConnection::sendReply(const ReplyPacket& reply) {
    if (pending_ > 0) {
        --pending_;
    }
    if (ended_) {
        return;
    }
    outbound_.push_back(HelperPacket::encodeReply(reply));
    flush();
    scheduleRead();
}

/// Sends what the socket takes now and waits for room for the rest, so a peer that does not
/// read never holds anyone up.
void SocketConnection::flush() {
    while (!ended_ && !waitingToWrite_ && !outbound_.empty()) {
        const auto& packet = outbound_.front();
        ssize_t sent = send(socket_.native_handle(), packet.data(), packet.size(),
                            MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            waitingToWrite_ = true;
            socket_.async_wait(asio::posix::stream_descriptor::wait_write,
                               [self = shared_from_this()](const asio::error_code& error) {
                                   self->waitingToWrite_ = false;
                                   if (self->ended_) {
                                       return;
                                   }
                                   if (error) {
                                       return self->end(true);
                                   }
                                   self->flush();
                                   self->scheduleRead();
                               });
            return;
        }
        if (sent < 0) {
            return end(true);
        }
        outbound_.pop_front();
    }
}

} // namespace orvanta
