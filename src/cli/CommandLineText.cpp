#include "CommandLineText.h"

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

namespace {

constexpr char32_t replacementCharacter = 0xFFFD;

bool isContinuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

} // namespace

std::vector<char32_t> decodeUtf8Lossy(std::string_view bytes) {
    std::vector<char32_t> result;
    result.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        auto lead = static_cast<unsigned char>(bytes[i]);
        if (lead < 0x80) {
            result.push_back(lead);
            ++i;
            continue;
        }
        std::size_t length = 0;
        char32_t value = 0;
        // The range of the second byte excludes overlong forms, surrogates and values above
        // U+10FFFF, so such sequences break at their second byte like any other bad one.
        unsigned char secondLow = 0x80, secondHigh = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            value = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            value = lead & 0x0F;
            if (lead == 0xE0)
                secondLow = 0xA0;
            if (lead == 0xED)
                secondHigh = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            value = lead & 0x07;
            if (lead == 0xF0)
                secondLow = 0x90;
            if (lead == 0xF4)
                secondHigh = 0x8F;
        } else {
            result.push_back(replacementCharacter);
            ++i;
            continue;
        }
        std::size_t taken = 1;
        bool complete = true;
        while (taken < length) {
            if (i + taken >= bytes.size()) {
                complete = false;
                break;
            }
            auto byte = static_cast<unsigned char>(bytes[i + taken]);
            bool valid =
                taken == 1 ? byte >= secondLow && byte <= secondHigh : isContinuation(byte);
            if (!valid) {
                complete = false;
                break;
            }
            value = (value << 6) | (byte & 0x3F);
            ++taken;
        }
        result.push_back(complete ? value : replacementCharacter);
        i += taken;
    }
    return result;
}

std::string wellFormedUtf8(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (char32_t codePoint : decodeUtf8Lossy(bytes)) {
        if (codePoint < 0x80) {
            text += static_cast<char>(codePoint);
        } else if (codePoint < 0x800) {
            text += static_cast<char>(0xC0 | (codePoint >> 6));
            text += static_cast<char>(0x80 | (codePoint & 0x3F));
        } else if (codePoint < 0x10000) {
            text += static_cast<char>(0xE0 | (codePoint >> 12));
            text += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
            text += static_cast<char>(0x80 | (codePoint & 0x3F));
        } else {
            text += static_cast<char>(0xF0 | (codePoint >> 18));
            text += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
            text += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
            text += static_cast<char>(0x80 | (codePoint & 0x3F));
        }
    }
    return text;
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
