#pragma once

#include "helper/transport/ClosedLidHelperProtocol.h"

#include <memory>
#include <string>

namespace orvanta {

class Helper;

/// The object exported on one accepted connection: forwards its requests to the Helper under
/// the connection's id.
class Client : public ClosedLidHelperProtocol {
public:
    Client(std::shared_ptr<Helper> helper, std::string id);

    void renew(bool onlyOnPower, std::int64_t batteryLimit, double remainingSeconds,
               ClosedLidReply reply) override;
    void release(ClosedLidReply reply) override;

private:
    std::shared_ptr<Helper> helper_;
    std::string id_;
};

} // namespace orvanta
