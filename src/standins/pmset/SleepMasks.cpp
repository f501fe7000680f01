/*
 * Holds the decisions about sleep masks as functions over strings, with no system calls.
 * planSwitchOff turns the present states and the remembered masks into what to mask and what to
 * record; maskMemoryText and parseMaskMemory carry that record to text and back. States are
 * matched to sleepTargets by position, so their order matters.
 */
#include "SleepMasks.h"

#include "SleepSwitch.h"

#include <algorithm>

namespace orvanta {
namespace {

constexpr std::string_view memoryVersion = "orvanta-sleep-masks-v1";

bool contains(const std::vector<std::string>& list, std::string_view item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

/// The lines of `text`, which must end each with a newline; none when one does not.
std::vector<std::string_view> lines(std::string_view text, bool& whole) {
    std::vector<std::string_view> result;
    whole = true;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        // For "a\nb" the result is "a" with whole false, so callers must check whole before using
        // the entries. The entries point into the caller's text.
        if (end == std::string_view::npos) {
            whole = false;
            return result;
        }
        result.push_back(text.substr(0, end));
        text.remove_prefix(end + 1);
    }
    return result;
}

} // namespace

bool isMaskedState(std::string_view state) {
    return state == "masked";
}

bool allTargetsMasked(const std::vector<std::string>& states) {
    return states.size() == sleepTargets.size() &&
           std::all_of(states.begin(), states.end(), isMaskedState);
}

SwitchOffPlan planSwitchOff(const std::vector<std::string>& states,
                            const std::vector<std::string>& remembered) {
    SwitchOffPlan plan;
    for (std::size_t i = 0; i < sleepTargets.size(); ++i) {
        const std::string target(sleepTargets[i]);
        // A target with no state counts as unmasked.
        const bool masked = i < states.size() && isMaskedState(states[i]);
        if (!masked) {
            plan.toMask.push_back(target);
        }
        // With only suspend.target unmasked and sleep.target remembered, toMask is suspend.target
        // and remember is sleep.target and suspend.target. The other three, masked by someone
        // else, enter neither list, so switching on leaves them alone.
        if (!masked || contains(remembered, target)) {
            plan.remember.push_back(target);
        }
    }
    return plan;
}

std::string maskMemoryText(const std::vector<std::string>& masks) {
    std::string text = std::string(memoryVersion) + "\n";
    // Walking sleepTargets rather than masks fixes the order and writes a repeated name once.
    for (std::string_view target : sleepTargets) {
        if (contains(masks, target)) {
            text += std::string(target) + "\n";
        }
    }
    return text;
}

std::vector<std::string> parseMaskMemory(std::string_view text) {
    bool whole = false;
    auto entries = lines(text, whole);
    // Empty text is refused, while the version line alone is a valid record of no masks.
    if (!whole || entries.empty() || entries.front() != memoryVersion) {
        throw PmsetError("not a record of sleep masks");
    }
    std::vector<std::string> masks;
    for (std::size_t i = 1; i < entries.size(); ++i) {
        const std::string_view entry = entries[i];
        if (std::find(sleepTargets.begin(), sleepTargets.end(), entry) == sleepTargets.end() ||
            contains(masks, entry)) {
            throw PmsetError("not a record of sleep masks");
        }
        masks.emplace_back(entry);
    }
    return masks;
}

} // namespace orvanta
