#pragma once

#include <asio/signal_set.hpp>
#include <memory>

namespace orvanta {

class Helper;

/// Sees SIGTERM and SIGINT only on the Helper's queue and runs Helper::shutdown for each, for
/// as long as the returned set lives. The signal set holds the Helper strongly.
std::unique_ptr<asio::signal_set> installStopSignals(std::shared_ptr<Helper> helper);

/// Sees SIGUSR1, the hand-over to the next run, only on the Helper's queue and runs
/// Helper::handOver for it, for as long as the returned set lives.
std::unique_ptr<asio::signal_set> installHandOverSignal(std::shared_ptr<Helper> helper);

} // namespace orvanta
