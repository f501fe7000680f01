#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <sys/types.h>

namespace orvanta {

/// One packet taken from a socket with its sender's credentials.
struct ReceivedPacket {
    std::size_t size = 0;
    /// The packet did not fit the buffer, or came with ancillary data other than the sender's
    /// credentials (descriptors, which are never kept).
    bool truncated = false;
    /// The process that sent it, as the kernel recorded it; 0 when no credentials came.
    pid_t sender = 0;
};

/// Receives one packet without waiting from a socket that passes credentials (SO_PASSCRED);
/// none when no packet is waiting. A size of 0 is the peer's end or an empty packet. Throws
/// std::system_error for any other failure.
std::optional<ReceivedPacket> receivePacket(int socket, std::span<std::uint8_t> buffer);

/// The effective user id of the connected peer (SO_PEERCRED). Throws std::system_error.
uid_t peerUserID(int socket);

} // namespace orvanta
