#include "ClosedLidPowerSettings.h"

#include "ClosedLidFailure.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace orvanta::ClosedLidPowerSettings {

namespace {

[[noreturn]] void unavailable() {
    throw ClosedLidError(ClosedLidFailure::unavailable);
}

/// The length in bytes of the White_Space code point that starts at `at`, or 0 when none does.
/// Bytes that are not valid UTF-8 are never whitespace; they stay part of a token.
std::size_t whitespaceLength(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t offset) -> unsigned {
        return at + offset < text.size() ? static_cast<unsigned char>(text[at + offset]) : 0U;
    };
    const unsigned first = byte(0);
    if ((first >= 0x09 && first <= 0x0D) || first == 0x20) {
        return 1;
    }
    if (first == 0xC2) {
        // U+0085 NEXT LINE, U+00A0 NO-BREAK SPACE
        return byte(1) == 0x85 || byte(1) == 0xA0 ? 2 : 0;
    }
    if (first == 0xE1) {
        // U+1680 OGHAM SPACE MARK
        return byte(1) == 0x9A && byte(2) == 0x80 ? 3 : 0;
    }
    if (first == 0xE2 && byte(1) == 0x80) {
        // U+2000..U+200A, U+2028 LINE SEPARATOR, U+2029 PARAGRAPH SEPARATOR, U+202F
        const unsigned last = byte(2);
        return (last >= 0x80 && last <= 0x8A) || last == 0xA8 || last == 0xA9 || last == 0xAF ? 3
                                                                                              : 0;
    }
    if (first == 0xE2 && byte(1) == 0x81) {
        // U+205F MEDIUM MATHEMATICAL SPACE
        return byte(2) == 0x9F ? 3 : 0;
    }
    if (first == 0xE3) {
        // U+3000 IDEOGRAPHIC SPACE
        return byte(1) == 0x80 && byte(2) == 0x80 ? 3 : 0;
    }
    return 0;
}

std::vector<std::string_view> tokens(std::string_view line) {
    std::vector<std::string_view> result;
    std::size_t at = 0;
    std::optional<std::size_t> start;
    while (at < line.size()) {
        const std::size_t space = whitespaceLength(line, at);
        if (space == 0) {
            if (!start) {
                start = at;
            }
            ++at;
            continue;
        }
        if (start) {
            result.push_back(line.substr(*start, at - *start));
            start.reset();
        }
        at += space;
    }
    if (start) {
        result.push_back(line.substr(*start));
    }
    return result;
}

/// An optional single sign, then one or more ASCII digits, within the 64-bit signed range.
std::optional<std::int64_t> decimalInteger(std::string_view token) {
    std::string_view digits = token;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        digits.remove_prefix(1);
    }
    if (digits.empty()) {
        return std::nullopt;
    }
    for (const char c : digits) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
    }
    // from_chars takes a leading minus but not a plus, so the plus is dropped here.
    const std::string_view number = token.front() == '+' ? digits : token;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (error != std::errc() || end != number.data() + number.size()) {
        return std::nullopt;
    }
    return value;
}

} // namespace

bool sleepDisabled(std::string_view in) {
    if (in.find("System-wide power settings:") == std::string_view::npos ||
        in.find("Currently in use:") == std::string_view::npos) {
        unavailable();
    }
    std::optional<bool> finding;
    std::size_t lineStart = 0;
    while (lineStart <= in.size()) {
        const std::size_t lineEnd = std::min(in.find('\n', lineStart), in.size());
        const std::string_view line = in.substr(lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 1;

        const std::vector<std::string_view> parts = tokens(line);
        if (parts.empty() || parts.front() != "SleepDisabled") {
            continue;
        }
        // Two lines could disagree, and even two that agree mean the listing is not the one
        // we know how to read.
        if (finding) {
            unavailable();
        }
        if (parts.size() != 2) {
            unavailable();
        }
        const std::optional<std::int64_t> value = decimalInteger(parts[1]);
        if (!value || (*value != 0 && *value != 1)) {
            unavailable();
        }
        finding = *value == 1;
    }
    return finding.value_or(false);
}

} // namespace orvanta::ClosedLidPowerSettings
