#pragma once

#include "AppRecords.h"

#include <string>
#include <utility>
#include <vector>

namespace orvanta {

/// One query item of a request: a name and its value.
using QueryItem = std::pair<std::string, std::string>;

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
