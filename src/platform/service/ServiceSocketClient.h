#pragma once

#include "platform/base/FileDescriptor.h"

#include <filesystem>

namespace orvanta {

/// The client's end of a named local service's SOCK_SEQPACKET socket (listenOnServiceSocket
/// opens the service's end): connects to the socket at `path` without waiting, since a local
/// connect completes or fails at once (EAGAIN when the service's backlog is full). Returns the
/// connection, non-blocking and close-on-exec. Throws std::system_error, or std::length_error
/// for a path that no socket address can hold.
FileDescriptor connectToServiceSocket(const std::filesystem::path& path);

} // namespace orvanta
