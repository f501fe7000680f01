/*
 * Splits a requirement text into identifier and team by consuming it from the front, then compares
 * the result with a peer's identity. Text that departs from the fixed wording gives none, so a
 * partial requirement is never returned.
 */
#include "CodeRequirement.h"

namespace orvanta {
namespace {

constexpr std::string_view anchorAndIdentifier = "anchor apple generic and identifier \"";
constexpr std::string_view teamUnit = "\" and certificate leaf[subject.OU] = \"";

} // namespace

std::optional<CodeRequirement> parseCodeRequirement(std::string_view text) {
    if (!text.starts_with(anchorAndIdentifier)) {
        return std::nullopt;
    }
    text.remove_prefix(anchorAndIdentifier.size());
    auto identifierEnd = text.find('"');
    if (identifierEnd == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view identifier = text.substr(0, identifierEnd);
    // The closing quote stays in the text because teamUnit begins with it.
    text.remove_prefix(identifierEnd);
    if (!text.starts_with(teamUnit)) {
        return std::nullopt;
    }
    text.remove_prefix(teamUnit.size());
    auto teamEnd = text.find('"');
    // The team's closing quote must be the last character, so trailing text is refused.
    if (teamEnd == std::string_view::npos || teamEnd + 1 != text.size()) {
        return std::nullopt;
    }
    return CodeRequirement{std::string(identifier), std::string(text.substr(0, teamEnd))};
}

bool satisfies(const PeerCodeIdentity& identity, const CodeRequirement& requirement) {
    return identity.administratorInstalled && identity.note &&
           identity.note->identifier == requirement.identifier &&
           identity.note->team == requirement.team;
}

} // namespace orvanta
