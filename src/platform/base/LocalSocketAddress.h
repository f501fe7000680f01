#pragma once

#include <filesystem>
#include <sys/un.h>

namespace orvanta {

/// The address of the Unix socket at `path`, NUL-terminated, to be passed with
/// sizeof(sockaddr_un). Throws std::length_error when the path is empty or does not fit.
sockaddr_un localSocketAddress(const std::filesystem::path& path);

/// The address of the Unix socket at `path`, whose folder is open as `folderDescriptor` (any
/// open mode, O_PATH will do): `path` itself when it fits, else the same entry reached through
/// /proc/self/fd, so that a socket in a deep folder, under a long home folder say, still has
/// an address. Throws std::length_error when neither fits.
sockaddr_un localSocketAddress(const std::filesystem::path& path, int folderDescriptor);

} // namespace orvanta
