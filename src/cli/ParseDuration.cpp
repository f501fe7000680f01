/*
 * Splits off a trailing unit letter, parses what is left as a decimal integer and scales it to
 * seconds within the lease limits.
 */
#include "ParseDuration.h"

#include "platform/text/DecimalInteger.h"
#include "protocol/AppContract.h"

namespace orvanta {

std::optional<std::int64_t> parseDuration(std::string_view text) {
    constexpr std::int64_t minimum = minimumLeaseSeconds;
    constexpr std::int64_t maximum = maximumLeaseSeconds;
    if (text.empty()) {
        return std::nullopt;
    }
    std::int64_t multiplier = 1;
    switch (text.back()) {
    case 'h':
    case 'H':
        multiplier = 3600;
        break;
    case 'm':
    case 'M':
        multiplier = 60;
        break;
    case 's':
    case 'S':
        multiplier = 1;
        break;
    default:
        // Zero marks a word without a unit letter, whose last character must stay part of the
        // number.
        multiplier = 0;
    }
    // Lower-casing the whole word changes nothing that decimal integer text could accept, so
    // only the unit letter needs a case-blind test.
    if (multiplier != 0) {
        text.remove_suffix(1);
    } else {
        multiplier = 1;
    }
    // A unit letter alone, such as "h", leaves nothing to parse.
    if (text.empty()) {
        return std::nullopt;
    }
    std::optional<std::int64_t> number = parseDecimalInteger(text);
    // Dividing the limit keeps the product from overflowing: for hours 86400 / 3600 is 24, so 24h
    // goes on and 25h stops here.
    if (!number || *number <= 0 || *number > maximum / multiplier) {
        return std::nullopt;
    }
    std::int64_t seconds = *number * multiplier;
    if (seconds < minimum || seconds > maximum) {
        return std::nullopt;
    }
    return seconds;
}

} // namespace orvanta
