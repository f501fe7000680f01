/*
 * Turns the argument list into a request and builds the listing text, without touching any system
 * state.
 */
#include "PmsetCommand.h"

namespace orvanta {

PmsetRequest parsePmsetArguments(const std::vector<std::string_view>& arguments) {
    if (arguments.size() == 1 && arguments[0] == "-g") {
        return {PmsetRequest::Kind::list, false};
    }
    // Only the exact words "0" and "1" match, so "01" or a fourth argument falls through to usage.
    if (arguments.size() == 3 && arguments[0] == "-a" && arguments[1] == "disablesleep" &&
        (arguments[2] == "0" || arguments[2] == "1")) {
        return {PmsetRequest::Kind::switchSleep, arguments[2] == "1"};
    }
    // The default members of PmsetRequest make this a usage request.
    return {};
}

std::string powerSettingsListing(bool sleepDisabled) {
    std::string listing = "System-wide power settings:\n";
    if (sleepDisabled) {
        listing += " SleepDisabled\t\t1\n";
    }
    listing += "Currently in use:\n"
               " standby              1\n"
               " hibernatemode        3\n"
               " disksleep            10\n"
               " sleep                1\n"
               " displaysleep         10\n"
               " womp                 1\n";
    return listing;
}

} // namespace orvanta
