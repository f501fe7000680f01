#pragma once

namespace orvanta::sleepLockTerms {

/// What the app asks of logind: one lock that blocks both suspending and idling, under our name.
inline constexpr const char* what = "sleep:idle";
inline constexpr const char* who = "Orvanta";
inline constexpr const char* mode = "block";

} // namespace orvanta::sleepLockTerms
