#pragma once

#include "Helper.h"
#include "closedlid/ClosedLidBackend.h"
#include "helper/transport/ServiceListener.h"

#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>
#include <memory>
#include <string_view>

namespace orvanta {

/// Writes one line of the daemon's to the system log.
void helperLog(std::string_view text);

/// The running daemon: the Helper on its policy queue, the service socket, the stop signals and
/// the hand-over signal.
class HelperDaemon {
public:
    /// Builds the Helper (its watchdog armed), starts the listener, then installs the stop
    /// signals. Throws when the service socket cannot be set up.
    explicit HelperDaemon(std::shared_ptr<ClosedLidBackend> backend);

    /// Runs the policy queue on a thread of its own and waits; the process ends from the queue
    /// (a stop signal). Returns 0 should the queue ever stop.
    int run();

private:
    asio::io_context queue_;
    std::shared_ptr<Helper> helper_;
    std::unique_ptr<ServiceListener> listener_;
    std::unique_ptr<asio::signal_set> signals_;
    std::unique_ptr<asio::signal_set> handOverSignal_;
};

} // namespace orvanta
