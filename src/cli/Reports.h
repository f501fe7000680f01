#pragma once

#include <optional>
#include <string>

namespace orvanta {

/// The status and lease reports. An interface so that tests of the commands can hand in a
/// substitute.
class Reports {
public:
    virtual ~Reports() = default;
    /// Prints the session status as a sentence, or as a JSON object when `json`.
    virtual void printStatus(bool json) = 0;
    /// Prints the current wake leases, one line each, or as a JSON array when `json`.
    virtual void printLeases(bool json) = 0;
    /// While the running app keeps a session on without keeping the machine awake: one line
    /// that says so, and why when the app says; nothing otherwise.
    virtual std::optional<std::string> sleepWarning() = 0;
};

} // namespace orvanta
