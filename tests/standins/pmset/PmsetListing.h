#pragma once

#include <string>

namespace orvanta::test {

/// What `pmset -g` prints, as the stand-in's tests and its system tests expect it: the settings
/// in use, after a line that says whether sleep is disabled.
inline const std::string pmsetInUse = "Currently in use:\n"
                                      " standby              1\n"
                                      " hibernatemode        3\n"
                                      " disksleep            10\n"
                                      " sleep                1\n"
                                      " displaysleep         10\n"
                                      " womp                 1\n";
/// With sleep allowed.
inline const std::string pmsetListingOn = "System-wide power settings:\n" + pmsetInUse;
/// With sleep disabled.
inline const std::string pmsetListingOff =
    "System-wide power settings:\n SleepDisabled\t\t1\n" + pmsetInUse;

} // namespace orvanta::test
