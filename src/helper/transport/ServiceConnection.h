#pragma once

#include "ClosedLidHelperProtocol.h"

#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>

namespace orvanta {

/// One incoming connection of the helper's service, as its listener's delegate sees it while
/// deciding whether to accept it. The delegate configures it and resumes it; a connection that
/// is never resumed is closed without any handler running. Exists as an interface so that tests
/// can hand the delegate a substitute.
class ServiceConnection {
public:
    virtual ~ServiceConnection() = default;

    virtual uid_t effectiveUserID() const = 0;
    /// The code requirement the peer must meet; the transport refuses every message of a
    /// connection whose peer fails it or whose text it cannot parse.
    virtual void setCodeRequirement(std::string requirement) = 0;
    /// Receives the connection's requests; kept alive until the connection ends.
    virtual void setExportedObject(std::shared_ptr<ClosedLidHelperProtocol> object) = 0;
    virtual void setInvalidationHandler(std::function<void()> handler) = 0;
    virtual void setInterruptionHandler(std::function<void()> handler) = 0;
    /// Starts delivering requests. Call last, after everything above is set.
    virtual void resume() = 0;
};

/// Decides, once per connection and before any of its requests is handled, whether it is
/// accepted.
class ServiceListenerDelegate {
public:
    virtual ~ServiceListenerDelegate() = default;
    virtual bool shouldAcceptNewConnection(ServiceConnection& connection) = 0;
};

} // namespace orvanta
