/*
 * Each dwell waits on a timer and, where possible, on the requester's descriptor, with one handler
 * for both. Whichever completes first goes through finish, which clears the dwell and then calls
 * the observer.
 */
#include "ReceiptDwell.h"

namespace orvanta {

ReceiptDwell::ReceiptDwell(asio::io_context& context, std::chrono::milliseconds longest,
                           std::optional<std::chrono::milliseconds> longestUnwatched)
    : longest_(longest), longestUnwatched_(longestUnwatched.value_or(longest)), timer_(context),
      requesterEnd_(context) {}

void ReceiptDwell::begin(RequesterProcess requester, std::string requestID) {
    end();
    dwelling_ = true;
    requester_ = requester.pid;
    requestID_ = std::move(requestID);
    const std::uint64_t dwell = ++dwell_;
    // Cancelling cannot call back a completion that is already queued, so the handler also
    // compares the dwell's number with the current one.
    const auto done = [this, dwell](const asio::error_code& error) {
        if (error || dwell != dwell_ || !dwelling_) {
            return;
        }
        finish();
    };
    bool watched = false;
    if (requester.descriptor.get() >= 0) {
        asio::error_code error;
        requesterEnd_.assign(requester.descriptor.get(), error);
        if (!error) {
            // Ownership is given up only after assign succeeded, so the descriptor has one owner
            // on either path.
            requester.descriptor.release();
            requesterEnd_.async_wait(asio::posix::descriptor_base::wait_read, done);
            watched = true;
        }
    }
    timer_.expires_after(watched ? longest_ : longestUnwatched_);
    timer_.async_wait(done);
}

bool ReceiptDwell::holdsFor(const RequesterProcess& next) {
    if (dwelling_ && next.pid > 0 && next.pid == requester_) {
        end();
    }
    return dwelling_;
}

void ReceiptDwell::receiptRead(std::string_view requestID) {
    if (dwelling_ && !requestID_.empty() && requestID == requestID_) {
        finish();
    }
}

void ReceiptDwell::end() {
    dwelling_ = false;
    requester_ = -1;
    requestID_.clear();
    asio::error_code ignored;
    timer_.cancel();
    requesterEnd_.close(ignored);
}

void ReceiptDwell::finish() {
    // The state is cleared before the call, so a dwell begun inside the observer is not wiped out.
    end();
    if (over_) {
        over_();
    }
}

} // namespace orvanta
