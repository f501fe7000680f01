/*
 * Adds one connection's id to each request, which the Helper compares with the lease's current
 * owner.
 */
#include "ClientSession.h"

#include "Helper.h"

#include <stdexcept>

namespace orvanta {

ClientSession::ClientSession(std::shared_ptr<Helper> helper, std::string id)
    : helper_(std::move(helper)), id_(std::move(id)) {
    // Checked once here, because the forwarding methods dereference helper_ without a test.
    if (!helper_ || id_.empty()) {
        throw std::invalid_argument("a ClientSession needs its Helper and a connection id");
    }
}

void ClientSession::renew(bool onlyOnPower, std::int64_t batteryLimit, double remainingSeconds,
                          ClosedLidReply reply) {
    helper_->renew(id_, onlyOnPower, batteryLimit, remainingSeconds, std::move(reply));
}

void ClientSession::release(ClosedLidReply reply) {
    helper_->release(id_, std::move(reply));
}

} // namespace orvanta
