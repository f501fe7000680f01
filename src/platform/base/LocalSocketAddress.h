#pragma once

#include <filesystem>
#include <sys/un.h>

namespace orvanta {

/// The address of the Unix socket at `path`, NUL-terminated, to be passed with
/// sizeof(sockaddr_un). Throws std::length_error when the path is empty or does not fit.
sockaddr_un localSocketAddress(const std::filesystem::path& path);

} // namespace orvanta
