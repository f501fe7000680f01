#pragma once

#include "AppRecords.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace orvanta {

/// `date` as 2025-03-01T14:07:09Z: UTC, whole seconds (fractions dropped toward the past).
/// Dates before year 1 or after year 9999 are shown as its first or last second; a date that
/// is not a number counts as the earliest.
std::string iso8601(double date);

/// Whole seconds from `now` until `date`, rounded up; 0 for a date in the past (or not a
/// number), the largest 64-bit value for one farther away than that holds.
std::int64_t remainingSeconds(double date, double now);

/// "12m 5s": whole minutes, not split into hours, then the seconds.
std::string minutesAndSeconds(std::int64_t seconds);

/// The status report's JSON object; only "appRunning" without a status.
nlohmann::json statusJson(const std::optional<SessionStatus>& status, bool appRunning, double now);

/// The status report's sentence, without a line feed; the reasons as visibleText shows them.
std::string statusLine(const std::optional<SessionStatus>& status, bool appRunning, double now);

/// "the machine may still sleep: " and `pauseReason` as visibleText shows it, so that it stays
/// one line; without a reason, the first words alone.
std::string sleepWarningLine(const std::optional<std::string>& pauseReason);

/// The lease report's JSON array.
nlohmann::json leasesJson(const std::vector<WakeLease>& leases, double now);

/// The lease report's text, each line ending in a line feed; identifiers and names as
/// visibleText shows them, so that no lease can make a line of its own.
std::string leaseLines(const std::vector<WakeLease>& leases, double now);

} // namespace orvanta
