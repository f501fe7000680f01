#include "SleepLockPurpose.h"

#include "platform/text/GraphemeClusters.h"
#include "platform/text/VisibleText.h"

namespace orvanta {

namespace {

constexpr std::string_view cutMark = "...";

std::string leaseNames(const std::vector<std::string>& names) {
    std::string text = names.size() == 1 ? "Wake lease: " : "Wake leases: ";
    for (std::size_t index = 0; index < names.size(); ++index) {
        const std::string separator = index == 0 ? "" : ", ";
        const std::size_t left = names.size() - index - 1;
        // Room is kept for the count of the names that would follow.
        const std::string rest = left == 0 ? "" : ", and " + std::to_string(left) + " more";
        const std::string candidate = text + separator + names[index];
        if (candidate.size() + rest.size() <= maximumSleepLockPurposeLength) {
            text = candidate;
            continue;
        }
        if (index == 0) {
            const std::size_t room =
                maximumSleepLockPurposeLength - text.size() - cutMark.size() -
                (names.size() == 1 ? 0 : (", and " + std::to_string(left) + " more").size());
            std::string_view kept = graphemePrefix(names[index], room);
            if (kept.empty()) {
                // A first character longer than the room: a part of it still tells which name
                // this is, where none would leave only the cut mark.
                kept = codePointPrefix(names[index], room);
            }
            text += std::string(kept) + std::string(cutMark);
            return text + rest;
        }
        return text + ", and " + std::to_string(names.size() - index) + " more";
    }
    return text;
}

} // namespace

std::string sleepLockPurpose(const SessionView& session) {
    // Other programs list this text to people (logind's list, the desktop's, the app's log):
    // control characters are made visible before anything is cut, so none can start a row of
    // its own or drive a terminal.
    if (session.automatic) {
        std::vector<std::string> shown;
        shown.reserve(session.reasons.size());
        for (const auto& name : session.reasons) {
            shown.push_back(visibleText(name));
        }
        return leaseNames(shown);
    }
    return "Keep-awake session, " + visibleText(session.profile) + " profile";
}

} // namespace orvanta
