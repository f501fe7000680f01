#pragma once

#include <filesystem>

namespace orvanta {

/// The lock that every switch of system-wide sleep holds, whichever program makes it: the
/// helper holds it around each run of the power command and hands it down to the command and
/// whatever that starts, and the command itself takes it, or the one handed down to it, before
/// it switches. Directly in the runtime folder, which only root can write to and the next boot
/// empties; created 0600, and refused when anyone but its owner could open it.
inline std::filesystem::path powerCommandLockPath() {
#if defined(__APPLE__)
    return "/var/run/orvanta-power-command.lock";
#else
    return "/run/orvanta-power-command.lock";
#endif
}

} // namespace orvanta
