#pragma once

#include "CodeRequirement.h"

namespace orvanta {

/// How the peer's process is pinned while its executable is opened, so that a reused process id
/// cannot put another program in its place.
enum class ProcessPinning {
    /// A pidfd of the peer (SO_PEERPIDFD), still alive after the open; falls back to the start
    /// time where the kernel has no such option.
    pidfd,
    /// The process start time, the same before and after the open.
    startTime
};

/// The code identity of the process at the other end of the connected Unix socket `socket`,
/// read from its executable through /proc/<pid>/exe. Anything that cannot be read or pinned
/// yields an identity that satisfies no requirement. Never throws.
PeerCodeIdentity peerCodeIdentity(int socket, ProcessPinning pinning = ProcessPinning::pidfd);

} // namespace orvanta
