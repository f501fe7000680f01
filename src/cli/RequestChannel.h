#pragma once

#include "AppRecords.h"
#include "protocol/AppRequest.h"

#include <string>
#include <vector>

namespace orvanta {

/// Sends one request to the app and waits for its answer. An interface so that tests can hand
/// in a substitute.
class RequestChannel {
public:
    virtual ~RequestChannel() = default;
    /// Returns the app's receipt when it reports success. Throws CLIError (commandFailed with
    /// the app's message, launchFailed, timeout) or a platform error.
    virtual CommandReceipt send(const std::string& host, const std::vector<QueryItem>& query) = 0;
};

} // namespace orvanta
