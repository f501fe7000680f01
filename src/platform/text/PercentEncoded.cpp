#include "PercentEncoded.h"

namespace orvanta {

std::string percentEncoded(std::string_view text, bool (*kept)(unsigned char byte),
                           HexDigitCase digits) {
    const std::string_view hex =
        digits == HexDigitCase::upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string result;
    result.reserve(text.size());
    for (const char character : text) {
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

} // namespace orvanta
