#pragma once

#include "AppState.h"

#include <cstddef>
#include <string>

namespace orvanta {

/// Longest text handed to the system as the reason for the sleep lock; the system lists it on
/// one line beside every other lock, and a lease name alone may run to kilobytes.
inline constexpr std::size_t maximumSleepLockPurposeLength = 200;

/// Why the app keeps the machine awake, as the system's list of sleep locks shows it: the
/// profile of a manual session ("Keep-awake session, work profile"), or the names of the wake
/// leases of an automatic one ("Wake leases: backup, nightly build"). Names that do not fit
/// into maximumSleepLockPurposeLength bytes are counted instead ("and 3 more"); a first name
/// that alone does not fit is cut at a character boundary (inside its first character, between
/// code points, when that one alone does not fit) and marked with "...". Control characters
/// and the characters that reorder text in names and profile read as orvantactl's reports show
/// them (visibleText).
std::string sleepLockPurpose(const SessionView& session);

} // namespace orvanta
