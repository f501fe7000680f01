/*
 * Builds the requirement text from fixed pieces, the identifier and the team, with both values in
 * double quotes.
 */
#include "HelperService.h"

namespace orvanta::ClosedLidConstants {

std::string requirement(std::string_view identifier) {
    constexpr std::string_view anchorAndIdentifier = "anchor apple generic and identifier \"";
    constexpr std::string_view teamUnit = "\" and certificate leaf[subject.OU] = \"";
    std::string text;
    // The extra 1 is the closing quote, so one reservation holds the whole text.
    text.reserve(anchorAndIdentifier.size() + identifier.size() + teamUnit.size() + team.size() +
                 1);
    text.append(anchorAndIdentifier);
    text.append(identifier);
    text.append(teamUnit);
    text.append(team);
    text.push_back('"');
    return text;
}

} // namespace orvanta::ClosedLidConstants
