#include "VisibleText.h"

#include "DecodeUtf8.h"

#include <cstdio>

namespace orvanta {
namespace {

std::string hexEscape(const char* prefix, unsigned char value) {
    char text[8];
    std::snprintf(text, sizeof text, "%s%02x", prefix, value);
    return text;
}

} // namespace

std::string visibleText(std::string_view text) {
    const std::string wellFormed = decodeUtf8(text);
    std::string shown;
    shown.reserve(wellFormed.size());
    for (std::size_t i = 0; i < wellFormed.size(); ++i) {
        const auto byte = static_cast<unsigned char>(wellFormed[i]);
        if (byte == '\\') {
            shown += "\\\\";
        } else if (byte == '\n') {
            shown += "\\n";
        } else if (byte == '\r') {
            shown += "\\r";
        } else if (byte == '\t') {
            shown += "\\t";
        } else if (byte < 0x20 || byte == 0x7F) {
            shown += hexEscape("\\x", byte);
        } else if (byte == 0xC2 && i + 1 < wellFormed.size() &&
                   static_cast<unsigned char>(wellFormed[i + 1]) <= 0x9F) {
            // U+0080 to U+009F are C2 80 to C2 9F, the second byte being the code point.
            shown += hexEscape("\\u00", static_cast<unsigned char>(wellFormed[++i]));
        } else {
            shown += wellFormed[i];
        }
    }
    return shown;
}

} // namespace orvanta
