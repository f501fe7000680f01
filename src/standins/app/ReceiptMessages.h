#pragma once

#include <string>
#include <string_view>

/// Every message that the app writes into a receipt, in one place so that its texts stay
/// consistent and tests can refer to them. Each is one line of plain English.
namespace orvanta::receipt {

// Session requests.
inline constexpr std::string_view startedIndefinitely =
    "Keep-awake session started with no time limit.";
inline constexpr std::string_view stopped = "Keep-awake session stopped.";
inline constexpr std::string_view nothingToStop = "No keep-awake session was active.";
inline constexpr std::string_view noSessionToExtend = "No keep-awake session is active to extend.";
inline constexpr std::string_view cannotExtendIndefinite =
    "The keep-awake session has no time limit to extend.";
inline constexpr std::string_view shown = "Orvanta is open.";

// Lease requests.
inline constexpr std::string_view leaseReleased = "Wake lease released.";
inline constexpr std::string_view leaseNotFound = "No wake lease has that identifier.";
inline constexpr std::string_view tooManyLeases = "Too many wake leases are held.";
inline constexpr std::string_view ownerNotRunning = "The lease's owner process is not running.";

// Requests that cannot be carried out as they stand.
inline constexpr std::string_view notOrvantaUrl = "The request is not an orvanta:// URL.";
inline constexpr std::string_view malformedUrl = "The request URL is malformed.";
inline constexpr std::string_view badMinutesStart =
    "minutes must be a whole number from 0 to 1440.";
inline constexpr std::string_view badMinutesExtend =
    "minutes must be a whole number from 1 to 1440.";
inline constexpr std::string_view badProfile =
    "profile must be custom, presentation, download or work.";
inline constexpr std::string_view badDisplay = "display must be on or off.";
inline constexpr std::string_view badName = "name must be 1 to 80 characters of UTF-8 text.";
inline constexpr std::string_view badTtl =
    "ttl must be a whole number of seconds from 60 to 86400.";
inline constexpr std::string_view badPid = "pid must be a process identifier from 1 to 2147483647.";
inline constexpr std::string_view internalError = "Orvanta could not carry out the request.";

/// "Keep-awake session started for 30 minutes." (1 minute in the singular).
std::string startedFor(long long minutes);
/// "Keep-awake session extended by 30 minutes."
std::string extendedBy(long long minutes);
/// "Wake lease acquired for 3600 seconds."
std::string leaseAcquired(long long seconds);
/// "Unknown request: frob."
std::string unknownRequest(std::string_view host);
/// "Missing item: minutes."
std::string missingItem(std::string_view name);
/// "Unknown item: frob."
std::string unknownItem(std::string_view name);
/// "Item given more than once: minutes."
std::string repeatedItem(std::string_view name);

/// `message` with the news that the machine may still sleep, and `reason` why: "Keep-awake
/// session started for 30 minutes, but the machine may still sleep: logind is not running."
std::string mayStillSleep(std::string_view message, std::string_view reason);

/// Outside text as it may appear inside a message: printable ASCII only (anything else
/// becomes '?'), at most 40 characters ("..." marks a cut), so a message stays one line.
std::string shownText(std::string_view text);

} // namespace orvanta::receipt
