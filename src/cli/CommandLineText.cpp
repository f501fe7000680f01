#include "CommandLineText.h"

#include "DecodeUtf8.h"

#include <charconv>
#include <utf8proc.h>

namespace orvanta {

std::optional<std::int64_t> parseDecimalInteger(std::string_view text) {
    std::size_t digitsStart = 0;
    if (!text.empty() && (text[0] == '+' || text[0] == '-'))
        digitsStart = 1;
    if (digitsStart == text.size())
        return std::nullopt;
    for (std::size_t i = digitsStart; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return std::nullopt;
    }
    // from_chars takes a minus sign but not a plus sign, so only the plus sign is skipped.
    std::string_view number = text[0] == '+' ? text.substr(1) : text;
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (error != std::errc() || end != number.data() + number.size())
        return std::nullopt;
    return value;
}

std::vector<char32_t> decodeUtf8Lossy(std::string_view bytes) {
    // decodeUtf8 has already replaced every ill-formed part, so each step reads a whole code
    // point.
    std::string text = decodeUtf8(bytes);
    std::vector<char32_t> result;
    result.reserve(text.size());
    auto at = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    auto left = static_cast<utf8proc_ssize_t>(text.size());
    while (left > 0) {
        utf8proc_int32_t codePoint = 0;
        utf8proc_ssize_t length = utf8proc_iterate(at, left, &codePoint);
        result.push_back(static_cast<char32_t>(codePoint));
        at += length;
        left -= length;
    }
    return result;
}

std::size_t countGraphemeClusters(std::string_view text, std::size_t limit) {
    std::vector<char32_t> codePoints = decodeUtf8Lossy(text);
    std::size_t count = 0;
    utf8proc_int32_t state = 0;
    for (std::size_t i = 0; i < codePoints.size() && count <= limit; ++i) {
        auto current = static_cast<utf8proc_int32_t>(codePoints[i]);
        if (i == 0 || utf8proc_grapheme_break_stateful(
                          static_cast<utf8proc_int32_t>(codePoints[i - 1]), current, &state))
            ++count;
    }
    return count;
}

bool isLeaseNameText(std::string_view text) {
    constexpr std::size_t maximum = 80;
    std::size_t count = countGraphemeClusters(text, maximum);
    return count >= 1 && count <= maximum;
}

} // namespace orvanta
