#include "ClosedLidFailure.h"

#include <array>
#include <utility>

namespace orvanta {

namespace {

// Each raw value is a string literal, so data() is NUL-terminated and can serve as what().
constexpr std::array<std::pair<ClosedLidFailure, std::string_view>, 6> rawValues{{
    {ClosedLidFailure::conflict, "conflict"},
    {ClosedLidFailure::unavailable, "unavailable"},
    {ClosedLidFailure::invalidRequest, "invalidRequest"},
    {ClosedLidFailure::power, "power"},
    {ClosedLidFailure::thermal, "thermal"},
    {ClosedLidFailure::restoreFailed, "restoreFailed"},
}};

} // namespace

std::string_view rawValue(ClosedLidFailure failure) {
    for (const auto& [candidate, raw] : rawValues) {
        if (candidate == failure) {
            return raw;
        }
    }
    // Only reachable with a value cast from outside the enumeration.
    return "unavailable";
}

std::optional<ClosedLidFailure> closedLidFailure(std::string_view raw) {
    for (const auto& [failure, candidate] : rawValues) {
        if (candidate == raw) {
            return failure;
        }
    }
    return std::nullopt;
}

const char* ClosedLidError::what() const noexcept {
    return rawValue(failure_).data();
}

} // namespace orvanta
