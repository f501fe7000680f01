#pragma once

#include <string>
#include <string_view>

namespace orvanta::sleepLockReason {

/// The reasons that the sleep lock is not held, as a person reads them in the app's status.
inline constexpr std::string_view busUnreachable = "the system bus cannot be reached";
inline constexpr std::string_view logindNotRunning = "logind is not running";
inline constexpr std::string_view logindSilent = "logind did not answer in time";
inline constexpr std::string_view lockBeingTaken = "logind has not answered yet";
inline constexpr std::string_view lockLost = "the sleep lock was lost and is being taken again";

/// Why an Inhibit call that failed with `status` (a negative errno) and the bus error
/// `errorName` and `errorMessage` (either may be empty) leaves the sleep lock not held: logind
/// absent from the bus, no answer in time, the bus gone, or else logind's refusal in its own
/// words, on one line.
std::string forFailedCall(int status, std::string_view errorName, std::string_view errorMessage);

/// Whether a call that failed with `status` and `errorName` was refused by logind's policy
/// (polkit said no, or would have asked for a password that nobody is there to type).
bool meansRefused(int status, std::string_view errorName);

/// Whether a call that failed with `status` failed because the connection itself is gone.
bool meansDisconnected(int status);

/// `text` on one line: every control character, and every character that reorders text or
/// breaks its line, becomes a space (spacedText).
std::string oneLine(std::string_view text);

} // namespace orvanta::sleepLockReason
