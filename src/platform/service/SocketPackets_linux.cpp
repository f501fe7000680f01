/*
 * Takes single packets from a local socket and identifies who is at its other end. The two
 * functions draw on different records: receivePacket reports the process id that came with that
 * one packet, while peerUserID reads the credentials the kernel stored for the connection as a
 * whole, which later packets do not change.
 */
#include "SocketPackets.h"
#include "platform/base/SystemError.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>

namespace orvanta {

std::optional<ReceivedPacket> receivePacket(int socket, std::span<std::uint8_t> buffer) {
    // Room for the credentials alone: descriptors a sender attaches find none and are dropped
    // by the kernel (MSG_CTRUNC) instead of landing in this process.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
    iovec vector{buffer.data(), buffer.size()};
    msghdr message{};
    message.msg_iov = &vector;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t size;
    do {
        size = recvmsg(socket, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    } while (size < 0 && errno == EINTR);
    if (size < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return std::nullopt;
        }
        throwSystemError("cannot receive a packet", errno);
    }
    ReceivedPacket packet;
    packet.size = static_cast<std::size_t>(size);
    // The kernel discards what did not fit, so the rest cannot be fetched by another call: a
    // 100-byte packet read into a 64-byte buffer gives size 64 and truncated set.
    packet.truncated = (message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0;
    for (cmsghdr* part = CMSG_FIRSTHDR(&message); part; part = CMSG_NXTHDR(&message, part)) {
        if (part->cmsg_level == SOL_SOCKET && part->cmsg_type == SCM_CREDENTIALS &&
            part->cmsg_len == CMSG_LEN(sizeof(ucred))) {
            ucred credentials{};
            std::memcpy(&credentials, CMSG_DATA(part), sizeof credentials);
            packet.sender = credentials.pid;
        } else {
            packet.truncated = true;
            // On a socket without SO_PASSCRED no credentials take up the room, so descriptors can
            // land in it. They are then already open in this process and would leak unless closed
            // here.
            if (part->cmsg_level == SOL_SOCKET && part->cmsg_type == SCM_RIGHTS) {
                // With a 16-byte header, two descriptors give a cmsg_len of 24, and (24 - 16) / 4
                // = 2.
                std::size_t count = (part->cmsg_len - CMSG_LEN(0)) / sizeof(int);
                for (std::size_t i = 0; i < count; ++i) {
                    int fd;
                    std::memcpy(&fd, CMSG_DATA(part) + i * sizeof(int), sizeof fd);
                    close(fd);
                }
            }
        }
    }
    return packet;
}

uid_t peerUserID(int socket) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
        throwSystemError("cannot read the peer's credentials", errno);
    }
    return credentials.uid;
}

} // namespace orvanta
