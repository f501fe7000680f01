#include "DescriptorIo.h"

#include <algorithm>
#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace orvanta {

int writeAll(int descriptor, std::string_view bytes, PeerGoneSignal signal) {
    while (!bytes.empty()) {
        const ssize_t written = signal == PeerGoneSignal::suppressed
                                    ? ::send(descriptor, bytes.data(), bytes.size(), MSG_NOSIGNAL)
                                    : ::write(descriptor, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written < 0) {
            return errno;
        }
        if (written == 0) {
            return EIO;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return 0;
}

ReadResult readAll(int descriptor, std::size_t limit) {
    // Reads go straight into the result, in chunks that grow with it, so that a small file
    // costs a small buffer and a large one is not copied through a buffer of its own.
    constexpr std::size_t firstChunk = 4096;
    ReadResult result;
    for (;;) {
        const std::size_t held = result.bytes.size();
        const std::size_t asked = std::min(std::max(firstChunk, held), limit - held + 1);
        result.bytes.resize(held + asked);
        const ssize_t count = ::read(descriptor, result.bytes.data() + held, asked);
        const int error = count < 0 ? errno : 0;
        result.bytes.resize(held + (count > 0 ? static_cast<std::size_t>(count) : 0));
        if (error == EINTR) {
            continue;
        }
        if (error != 0) {
            result.error = error;
            return result;
        }
        if (count == 0) {
            return result;
        }
        if (result.bytes.size() > limit) {
            result.tooLarge = true;
            return result;
        }
    }
}

} // namespace orvanta
