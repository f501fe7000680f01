#include "ClosedLidClient.h"

#include <bit>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace orvanta {

namespace {

constexpr std::uint8_t renewKind = 1;
constexpr std::uint8_t releaseKind = 2;
constexpr std::uint8_t replyKind = 3;
constexpr std::size_t replyHeaderSize = 6;
// Reply words are short; anything longer is cut by the kernel and counts as malformed.
constexpr std::size_t largestReply = 512;

template <typename Integer>
void appendLittleEndian(std::string& packet, Integer value) {
    using Unsigned = std::make_unsigned_t<Integer>;
    const auto bits = static_cast<Unsigned>(value);
    for (std::size_t byte = 0; byte < sizeof(Integer); ++byte) {
        packet += static_cast<char>((bits >> (8 * byte)) & 0xff);
    }
}

std::uint32_t readUint32(const unsigned char* bytes) {
    std::uint32_t value = 0;
    for (int byte = 3; byte >= 0; --byte) {
        value = (value << 8) | bytes[byte];
    }
    return value;
}

} // namespace

ClosedLidClient::ClosedLidClient(asio::io_context& context, std::string socketPath,
                                 ReplyObserver observer)
    : socketPath_(std::move(socketPath)), observer_(std::move(observer)), socket_(context) {}

ClosedLidClient::~ClosedLidClient() {
    disconnect();
}

bool ClosedLidClient::renew() {
    if (!socket_.is_open() && !connect()) {
        return false;
    }
    std::string packet;
    packet += static_cast<char>(renewKind);
    appendLittleEndian(packet, nextCall_++);
    appendLittleEndian(packet, static_cast<std::int8_t>(onlyOnPower ? 1 : 0));
    appendLittleEndian(packet, batteryLimit);
    appendLittleEndian(packet, std::bit_cast<std::uint64_t>(remainingSeconds));
    return sendPacket(packet);
}

void ClosedLidClient::release() {
    if (!socket_.is_open()) {
        return;
    }
    std::string packet;
    packet += static_cast<char>(releaseKind);
    appendLittleEndian(packet, nextCall_++);
    if (!sendPacket(packet)) {
        // The helper takes the end of the connection as a release, so a release that cannot be
        // handed over now is not lost.
        disconnect();
    }
}

void ClosedLidClient::readReplies() {
    while (socket_.is_open()) {
        unsigned char buffer[largestReply];
        const ssize_t size =
            ::recv(socket_.native_handle(), buffer, sizeof(buffer), MSG_DONTWAIT | MSG_TRUNC);
        if (size < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return;
        }
        if (size < 0 && errno == EINTR) {
            continue;
        }
        if (size <= 0 || static_cast<std::size_t>(size) > sizeof(buffer) ||
            static_cast<std::size_t>(size) < replyHeaderSize || buffer[0] != replyKind) {
            // The helper ended the connection, or spoke out of turn: start afresh next time.
            disconnect();
            return;
        }
        if (observer_) {
            observer_(readUint32(buffer + 1), buffer[5] != 0,
                      std::string(reinterpret_cast<const char*>(buffer) + replyHeaderSize,
                                  static_cast<std::size_t>(size) - replyHeaderSize));
        }
    }
}

bool ClosedLidClient::connect() {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socketPath_.empty() || socketPath_.size() >= sizeof(address.sun_path)) {
        return false;
    }
    std::memcpy(address.sun_path, socketPath_.c_str(), socketPath_.size() + 1);
    const int descriptor = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (descriptor < 0) {
        return false;
    }
    // A local connect completes at once or fails at once (EAGAIN when the helper's backlog is
    // full); either way nothing waits here.
    if (::connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(descriptor);
        return false;
    }
    asio::error_code error;
    socket_.assign(descriptor, error);
    if (error) {
        ::close(descriptor);
        return false;
    }
    ++connection_;
    watchReplies();
    return true;
}

void ClosedLidClient::watchReplies() {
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

bool ClosedLidClient::sendPacket(const std::string& packet) {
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

void ClosedLidClient::disconnect() {
    asio::error_code ignored;
    socket_.close(ignored);
}

} // namespace orvanta
