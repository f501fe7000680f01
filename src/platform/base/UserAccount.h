#pragma once

#include <string>
#include <string_view>

namespace orvanta {

/// The login name of the real user of this process; the numeric user id as text where the
/// user database has no entry for it.
std::string currentUserName();

/// Whether `user` belongs to `group` (as its primary group or a supplementary one) by the group
/// database as it is now, not by this process's own groups, which were fixed at login. False
/// for a user or group that does not exist.
bool userIsMemberOf(std::string_view user, std::string_view group);

} // namespace orvanta
