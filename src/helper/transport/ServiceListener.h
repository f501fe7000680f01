#pragma once

#include "ServiceConnection.h"

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string_view>

namespace orvanta {

/// The most connections a listener holds at once, being admitted or served: in all, and for one
/// user id. Further ones are closed as soon as they arrive.
struct ConnectionLimits {
    std::size_t connections = 256;
    std::size_t connectionsPerUser = 64;
};

/// Serves one named local service: a SOCK_SEQPACKET socket at <directory>/<service name>,
/// speaking the packets of HelperPacket. Accepting, reading and writing run on a thread of the
/// listener's own, and reading a peer's code identity on another, so a peer that is slow to
/// judge holds up no one being served; exported objects are called on the first and their
/// replies may come from any thread. Requests of one connection are delivered, and answered, in
/// order.
class ServiceListener {
public:
    /// Requests of one connection that may await their replies; past this the listener stops
    /// reading from that connection until replies have gone out.
    static constexpr std::size_t maximumPendingReplies = 32;
    /// Connections taken from the backlog in one turn before those being served get theirs.
    static constexpr int acceptsPerTurn = 4;

    ServiceListener(std::filesystem::path directory, std::string_view serviceName,
                    std::weak_ptr<ServiceListenerDelegate> delegate, ConnectionLimits limits = {});
    ~ServiceListener();
    ServiceListener(const ServiceListener&) = delete;
    ServiceListener& operator=(const ServiceListener&) = delete;

    /// Opens the socket (see listenOnServiceSocket) and starts accepting. Throws
    /// std::system_error, or std::runtime_error for an untrusted directory or a socket that
    /// another process still serves.
    void resume();

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace orvanta
