/*
 * Builds the texts of receipts. Hosts and item names go through shownText before they are quoted,
 * while mayStillSleep takes its message and reason as they are.
 */
#include "ReceiptMessages.h"

namespace orvanta::receipt {

namespace {

// Only exactly 1 is singular: "1 minute", but "0 minutes".
std::string count(long long amount, std::string_view unit) {
    std::string text = std::to_string(amount) + " " + std::string(unit);
    if (amount != 1) {
        text += "s";
    }
    return text;
}

} // namespace

std::string startedFor(long long minutes) {
    return "Keep-awake session started for " + count(minutes, "minute") + ".";
}

std::string extendedBy(long long minutes) {
    return "Keep-awake session extended by " + count(minutes, "minute") + ".";
}

std::string leaseAcquired(long long seconds) {
    return "Wake lease acquired for " + count(seconds, "second") + ".";
}

std::string unknownRequest(std::string_view host) {
    return "Unknown request: " + shownText(host) + ".";
}

std::string missingItem(std::string_view name) {
    return "Missing item: " + shownText(name) + ".";
}

std::string unknownItem(std::string_view name) {
    return "Unknown item: " + shownText(name) + ".";
}

std::string repeatedItem(std::string_view name) {
    return "Item given more than once: " + shownText(name) + ".";
}

// Moves the full stop to the end: "Done." with reason "on battery" becomes "Done, but the machine
// may still sleep: on battery."
std::string mayStillSleep(std::string_view message, std::string_view reason) {
    std::string text(message);
    if (!text.empty() && text.back() == '.') {
        text.pop_back();
    }
    text += ", but the machine may still sleep";
    if (!reason.empty()) {
        text += ": " + std::string(reason);
    }
    return text + ".";
}

std::string shownText(std::string_view text) {
    constexpr std::size_t limit = 40;
    std::string shown;
    for (const char c : text.substr(0, limit)) {
        shown += (c >= 0x20 && c < 0x7f) ? c : '?';
    }
    if (text.size() > limit) {
        shown += "...";
    }
    return shown;
}

} // namespace orvanta::receipt
