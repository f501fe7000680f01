#pragma once

#include "ServiceConnection.h"

#include <filesystem>
#include <memory>
#include <string_view>

namespace orvanta {

/// Serves one named local service: a SOCK_SEQPACKET socket at <directory>/<service name>,
/// speaking the packets of HelperPacket. Accepting, reading and writing run on a thread of the
/// listener's own; exported objects are called there and their replies may come from any
/// thread. Requests of one connection are delivered, and answered, in order.
class ServiceListener {
public:
    /// The most connections served at once; further ones are closed as soon as they arrive.
    static constexpr std::size_t maximumConnections = 256;
    /// Requests of one connection that may await their replies; past this the listener stops
    /// reading from that connection until replies have gone out.
    static constexpr std::size_t maximumPendingReplies = 32;

    ServiceListener(std::filesystem::path directory, std::string_view serviceName,
                    std::weak_ptr<ServiceListenerDelegate> delegate);
    ~ServiceListener();
    ServiceListener(const ServiceListener&) = delete;
    ServiceListener& operator=(const ServiceListener&) = delete;

    /// Prepares the directory (created 0755 when missing; it must be a directory owned by root
    /// and not writable by group or others), replaces a stale socket, binds (mode 0666) and
    /// starts accepting. Throws std::system_error, or std::runtime_error for an untrusted
    /// directory or a socket that another process still serves.
    void resume();

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace orvanta
