#pragma once

#include <array>

namespace orvanta::sleepLockTerms {

/// What the app asks of logind: a block lock on suspending and one on idling, under our name.
/// Two locks, not one "sleep:idle": logind checks a combined lock against a policy action of
/// its own (the lid switch's), which a user outside a local session is refused even where
/// polkit grants the sleep lock; the idle lock is granted to anyone.
inline constexpr std::array<const char*, 2> whats = {"sleep", "idle"};
inline constexpr const char* who = "Orvanta";
inline constexpr const char* mode = "block";

} // namespace orvanta::sleepLockTerms
