#pragma once

#include "protocol/AppContract.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta {

// Dates are seconds since 2001-01-01T00:00:00Z, fractions allowed.

struct SessionStatus {
    std::int32_t processIdentifier = 0;
    bool active = false;
    bool preventingSleep = false;
    bool automatic = false;
    bool keepDisplayOn = false;
    std::string profile;
    std::optional<double> startedAt;
    std::optional<double> deadline;
    std::vector<std::string> reasons;
    std::optional<std::string> pauseReason;
};

struct CommandReceipt {
    std::string requestID;
    bool success = false;
    std::string message;
    std::optional<std::string> value;
};

struct WakeLease {
    std::string id;
    std::string name;
    double createdAt = 0;
    double expiresAt = 0;
    std::optional<std::int32_t> ownerProcessIdentifier;
};

// Decoders of the published documents. A required key that is missing, null or of the wrong
// type makes the whole document undecodable (absent); unknown keys are ignored. A process
// identifier must be written as a JSON integer (no fraction, no exponent) in the signed 32-bit
// range. They never throw.
std::optional<SessionStatus> decodeSessionStatus(std::string_view bytes);
std::optional<CommandReceipt> decodeCommandReceipt(std::string_view bytes);
/// One undecodable element makes the whole list undecodable.
std::optional<std::vector<WakeLease>> decodeWakeLeases(std::string_view bytes);

} // namespace orvanta
