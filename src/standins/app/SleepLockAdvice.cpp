/*
 * Picks one of two sentence fragments by `allowed`: a cause in the setup for a user already let
 * in, otherwise the adduser command.
 */
#include "SleepLockAdvice.h"

namespace orvanta {

std::string sleepLockAdvice(std::string_view user, bool allowed) {
    const std::string name(user);
    if (allowed) {
        return name + " is allowed it by group, so polkit is not running or the orvanta " +
               "package's polkit rule is missing";
    }
    return "an administrator can let " + name + " keep the machine awake with: sudo adduser " +
           name + " " + std::string(keepAwakeGroup);
}

} // namespace orvanta
