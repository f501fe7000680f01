#pragma once

#include <string>
#include <string_view>

namespace orvanta {

/// The system group whose members the package's polkit rule lets take logind's sleep lock
/// wherever they are logged in (members of sudo may too).
inline constexpr std::string_view keepAwakeGroup = "orvanta";
/// Debian's administrators, whom the same rule lets in.
inline constexpr std::string_view administratorsGroup = "sudo";

/// What can be done when logind's policy refused the sleep lock to `user`, in words a person
/// understands: an administrator adds the user to the group or, for a user the rule lets in
/// already (`allowed`), the rule is not in force.
std::string sleepLockAdvice(std::string_view user, bool allowed);

} // namespace orvanta
