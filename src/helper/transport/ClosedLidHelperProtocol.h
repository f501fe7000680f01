#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace orvanta {

/// The answer to one request: whether it succeeded and one word of the reply vocabulary
/// ("active", "ready", or a ClosedLidFailure raw value).
using ClosedLidReply = std::function<void(bool success, std::string word)>;

/// The helper's interface as its client sees it. Each operation returns at once; the reply is
/// called exactly once, later.
class ClosedLidHelperProtocol {
public:
    virtual ~ClosedLidHelperProtocol() = default;
    virtual void renew(bool onlyOnPower, std::int64_t batteryLimit, double remainingSeconds,
                       ClosedLidReply reply) = 0;
    virtual void release(ClosedLidReply reply) = 0;
};

} // namespace orvanta
