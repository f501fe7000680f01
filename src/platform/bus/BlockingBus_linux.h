#pragma once

#include "BusReply_linux.h"
#include "SdBus_linux.h"

#include <chrono>

namespace orvanta {

/// One bus connection for a short command-line program that asks one thing at a time and has
/// nothing to do until it is answered: each call waits for its answer right there. A program
/// with an event loop uses BusConnection instead, which never waits.
class BlockingBus {
public:
    /// The system bus. Calls that sd-bus makes on its own (its greeting) are bounded by
    /// `limit`. Throws std::system_error when it cannot be reached.
    static BlockingBus system(std::chrono::microseconds limit);
    /// A peer listening at the D-Bus `address` ("unix:path=..."), spoken to directly with no bus
    /// daemon between (a service manager's private socket, say). Throws std::system_error when
    /// it cannot be reached.
    static BlockingBus peer(const char* address, std::chrono::microseconds limit);

    /// A new method call to `member` of `interface` on `path` of `destination`, to be filled
    /// with arguments. Throws std::system_error when it cannot be built.
    sdbus::Message methodCall(const char* destination, const char* path, const char* interface,
                              const char* member) const;

    /// Sends `call` and waits at most `limit` for the reply or the error that takes its place.
    /// Never throws.
    BusReply call(sd_bus_message* call, std::chrono::microseconds limit);

private:
    explicit BlockingBus(sdbus::Bus bus) : bus_(std::move(bus)) {}

    sdbus::Bus bus_;
};

} // namespace orvanta
