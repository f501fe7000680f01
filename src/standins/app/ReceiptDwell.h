#pragma once

#include "RequesterProcess.h"

#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace orvanta {

/// Keeps the receipt just published in place until the tool that waits for it has had it.
/// The preferences domain holds one receipt, so the receipt of a request that came at the same
/// time would replace it before that tool's first read. A dwell ends when the requester says
/// it has read the receipt, when the requester ends (it has read its receipt, or given up),
/// when the next request comes from the same requester (it is done waiting), or after
/// `longest`, which leaves a tool that polls room for its read
/// even on a busy machine. A requester whose end cannot be watched (its process could not be
/// told, or was gone already) may have ended before its receipt went out, and could not end the
/// dwell: its receipt stays for `longestUnwatched`, which defaults to `longest`.
class ReceiptDwell {
public:
    ReceiptDwell(asio::io_context& context, std::chrono::milliseconds longest,
                 std::optional<std::chrono::milliseconds> longestUnwatched = std::nullopt);

    /// Starts a dwell for the receipt of request `requestID` that `requester` waits for; takes
    /// its descriptor.
    void begin(RequesterProcess requester, std::string requestID = {});
    /// The requester of `requestID` has read its receipt: a dwell for that receipt is over.
    void receiptRead(std::string_view requestID);
    /// Whether a receipt must stay in place for now. A request from the requester of the
    /// current dwell ends it.
    bool holdsFor(const RequesterProcess& next);
    /// Called on the event loop once the current dwell is over (not when it is ended by
    /// holdsFor or by end()).
    void onOver(std::function<void()> over) { over_ = std::move(over); }
    /// Ends the current dwell, if any.
    void end();

private:
    void finish();

    std::chrono::milliseconds longest_;
    std::chrono::milliseconds longestUnwatched_;
    asio::steady_timer timer_;
    asio::posix::stream_descriptor requesterEnd_;
    pid_t requester_ = -1;
    std::string requestID_;
    bool dwelling_ = false;
    /// Counts dwells, so that a wait that completed for an earlier one does not end the next.
    std::uint64_t dwell_ = 0;
    std::function<void()> over_;
};

} // namespace orvanta
