#pragma once

#include "helper/transport/ClosedLidHelperProtocol.h"

#include <memory>
#include <string>

namespace orvanta {

class Helper;

/// The helper's side of one accepted connection, the object exported on it: forwards the
/// connected client's requests to the Helper under the connection's id.
class ClientSession : public ClosedLidHelperProtocol {
public:
    ClientSession(std::shared_ptr<Helper> helper, std::string id);

    void renew(bool onlyOnPower, std::int64_t batteryLimit, double remainingSeconds,
               ClosedLidReply reply) override;
    void release(ClosedLidReply reply) override;

private:
    std::shared_ptr<Helper> helper_;
    std::string id_;
};

} // namespace orvanta
