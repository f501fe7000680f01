/*
 * Writes bytes as %XX escapes and reads them back. The encoder lets the caller choose which bytes
 * stay, so decoding returns the original text only if that choice leaves '%' out.
 */
#include "PercentEncoded.h"

namespace orvanta {
namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

} // namespace

std::string percentEncoded(std::string_view text, bool (*kept)(unsigned char byte),
                           HexDigitCase digits) {
    const std::string_view hex =
        digits == HexDigitCase::upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string result;
    result.reserve(text.size());
    for (const char character : text) {
        // Unsigned first: where char is signed, a byte from 0x80 up would be negative, and the
        // shift below would give an index outside the digits.
        const auto byte = static_cast<unsigned char>(character);
        if (kept(byte)) {
            result += character;
        } else {
            result += '%';
            result += hex[byte >> 4];
            result += hex[byte & 0x0F];
        }
    }
    return result;
}

std::optional<std::string> percentDecoded(std::string_view text) {
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            decoded += text[i];
            continue;
        }
        // Both digits must lie inside the text: "%41" passes with 2 < 3, "%4" is refused with 2 >=
        // 2.
        if (i + 2 >= text.size()) {
            return std::nullopt;
        }
        const int high = hexValue(text[i + 1]);
        const int low = hexValue(text[i + 2]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        // "%2F" gives 2 * 16 + 15 = 47, which is '/'.
        decoded += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return decoded;
}

} // namespace orvanta
