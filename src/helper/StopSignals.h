#pragma once

#include <asio/signal_set.hpp>
#include <memory>

namespace orvanta {

class Helper;

/// Sees SIGTERM and SIGINT only on the Helper's queue and runs Helper::shutdown for each, for
/// as long as the returned set lives. The signal set holds the Helper strongly.
std::unique_ptr<asio::signal_set> installStopSignals(std::shared_ptr<Helper> helper);

} // namespace orvanta
