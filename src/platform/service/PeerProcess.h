#pragma once

#include "CodeRequirement.h"

#include <optional>
#include <sys/stat.h>
#include <sys/types.h>

namespace orvanta {

/// How the peer's process is pinned, so that a reused process id cannot put another program in
/// its place.
enum class ProcessPinning {
    /// A pidfd of the peer (SO_PEERPIDFD), still alive after its /proc entry is opened; falls
    /// back to the start time where the kernel has no such option.
    pidfd,
    /// The process start time, the same before and after its pidfd and /proc entry are opened.
    startTime
};

/// The process at the other end of a connected Unix socket, pinned by a pidfd and its /proc
/// entry for as long as this object lives, together with the executable image it ran when it
/// was pinned. Move-only.
class PeerProcess {
public:
    /// Pins the peer of `socket`; none when that cannot be done safely (no such peer, it has
    /// ended, or its process id may already belong to another process). Never throws.
    static std::optional<PeerProcess> of(int socket,
                                         ProcessPinning pinning = ProcessPinning::pidfd);

    PeerProcess(PeerProcess&& other) noexcept;
    PeerProcess& operator=(PeerProcess&& other) noexcept;
    ~PeerProcess();

    pid_t processID() const { return pid_; }

    /// Whether the process still exists. A process the caller may not signal (EPERM: no
    /// CAP_KILL for another user's process) exists.
    bool alive() const;

    /// The code identity of the image pinned, read from its executable. An identity that
    /// satisfies no requirement when the process has ended or executed another image since it
    /// was pinned, when it lives in another user namespace than the caller, or when the file
    /// cannot be read. Never throws.
    PeerCodeIdentity codeIdentity() const;

    /// Whether a packet whose sender credentials name `senderID` came from this process while
    /// it still runs the image it was pinned with: another process holding the same socket, or
    /// this one after an exec of another program, is not the peer that was judged.
    bool sent(pid_t senderID) const;

private:
    PeerProcess(pid_t pid, int pidfd, int directory, dev_t device, ino_t inode)
        : pid_(pid), pidfd_(pidfd), directory_(directory), device_(device), inode_(inode) {}
    bool runsPinnedImage() const;

    pid_t pid_ = 0;
    int pidfd_ = -1;
    /// /proc/<pid>, which keeps referring to this process and never to a later one with the
    /// same id.
    int directory_ = -1;
    dev_t device_ = 0;
    ino_t inode_ = 0;
};

} // namespace orvanta
