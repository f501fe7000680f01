#pragma once

#include <filesystem>
#include <string_view>

namespace orvanta {

/// Opens the listening SOCK_SEQPACKET socket of a named local service at
/// <directory>/<service name>: the directory is created 0755 when missing and must be a
/// directory owned by root and not writable by group or others; a stale socket is replaced, one
/// that another process still serves is not; the socket gets mode 0666 (admission is decided
/// per connection) and hands every received packet's sender credentials to its connections.
/// Returns the descriptor, non-blocking and close-on-exec. Throws std::system_error, or
/// std::runtime_error for an untrusted directory or a socket that another process still serves.
int listenOnServiceSocket(const std::filesystem::path& directory, std::string_view serviceName);

} // namespace orvanta
