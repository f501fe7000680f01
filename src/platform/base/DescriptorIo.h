#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orvanta {

/// Whether writing to a socket whose peer has gone raises SIGPIPE, as write() does, or only
/// fails with EPIPE: a program that hands something to a peer must outlive that peer's end,
/// while output to a pipe or terminal ends the program with its reader, as it always has.
enum class PeerGoneSignal { raised, suppressed };

/// Writes all of `bytes` to `descriptor`, going on after a signal interrupts a write: 0, or the
/// errno value of the write that failed (whatever it wrote before stays written). A write that
/// takes nothing of what is left counts as EIO, since trying it again could go on for ever.
/// `suppressed` needs a socket.
[[nodiscard]] int writeAll(int descriptor, std::string_view bytes,
                           PeerGoneSignal signal = PeerGoneSignal::raised);

/// What readAll found.
struct ReadResult {
    /// Everything up to the end, or what was read before it stopped short.
    std::string bytes;
    /// The errno value of the read that failed, or 0.
    int error = 0;
    /// More than the limit was there; reading stopped a byte past it.
    bool tooLarge = false;

    /// The whole content, within the limit.
    bool complete() const { return error == 0 && !tooLarge; }
};

/// Reads `descriptor` to its end, but never more than one byte past `limit`, so that a file
/// that keeps growing cannot hold the reader up or fill its memory. A signal that interrupts a
/// read does not end it.
ReadResult readAll(int descriptor, std::size_t limit);

} // namespace orvanta
