/*
 * Opens a packet socket to the helper and makes one renewal over it; the socket type keeps packet
 * boundaries, so one recv yields one whole reply.
 */
#include "ConnectToHelper.h"

#include "platform/base/LocalSocketAddress.h"
#include "protocol/HelperPacket.h"
#include "protocol/HelperService.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace orvanta::test {

int connectToHelper(bool acrossExec) {
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | (acrossExec ? 0 : SOCK_CLOEXEC), 0);
    const sockaddr_un address = localSocketAddress(ClosedLidConstants::socketPath());
    if (fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        return fd;
    }
    if (fd >= 0) {
        close(fd);
    }
    return -1;
}

std::string renewOn(int fd, std::uint32_t call) {
    auto packet = HelperPacket::encodeRequest(RenewPacket{call, false, 0, 20});
    if (send(fd, packet.data(), packet.size(), MSG_NOSIGNAL) < 0) {
        return "closed";
    }
    // The extra byte lets a reply that is too long show by its size, instead of being cut to the
    // largest valid length.
    std::uint8_t buffer[HelperPacket::largestReply + 1];
    ssize_t size = recv(fd, buffer, sizeof buffer, 0);
    if (size <= 0) {
        return "closed";
    }
    // An empty packet and an ended connection both read as size 0 and never get here.
    auto reply = HelperPacket::decodeReply({buffer, static_cast<std::size_t>(size)});
    if (!reply) {
        return "malformed reply";
    }
    return (reply->success ? "true " : "false ") + reply->word;
}

} // namespace orvanta::test
