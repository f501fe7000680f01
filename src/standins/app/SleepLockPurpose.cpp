#include "SleepLockPurpose.h"

#include "VisibleText.h"

#include <utf8proc.h>

namespace orvanta {

namespace {

constexpr std::string_view cutMark = "...";

/// The longest start of `text` that ends on a boundary between user-perceived characters and
/// has at most `limit` bytes. Text that is not valid UTF-8 is cut at its first bad byte.
std::string_view graphemePrefix(std::string_view text, std::size_t limit) {
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    const auto size = static_cast<utf8proc_ssize_t>(text.size());
    utf8proc_ssize_t offset = 0;
    utf8proc_ssize_t boundary = 0;
    utf8proc_int32_t state = 0;
    utf8proc_int32_t previous = -1;
    while (offset < size) {
        utf8proc_int32_t codepoint = 0;
        const utf8proc_ssize_t used = utf8proc_iterate(bytes + offset, size - offset, &codepoint);
        if (used <= 0 || codepoint < 0) {
            break;
        }
        if (previous >= 0 && utf8proc_grapheme_break_stateful(previous, codepoint, &state)) {
            boundary = offset;
        }
        if (static_cast<std::size_t>(offset + used) > limit) {
            return text.substr(0, static_cast<std::size_t>(boundary));
        }
        previous = codepoint;
        offset += used;
    }
    return text.substr(0, static_cast<std::size_t>(offset));
}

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
            text += std::string(graphemePrefix(names[index], room)) + std::string(cutMark);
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
