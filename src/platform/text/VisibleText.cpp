#include "VisibleText.h"

#include "DecodeUtf8.h"

#include <cstdio>
#include <optional>
#include <utility>

namespace orvanta {
namespace {

std::string hexEscape(const char* prefix, unsigned char value) {
    char text[8];
    std::snprintf(text, sizeof text, "%s%02x", prefix, value);
    return text;
}

/// The code point at `at` when it is one that reorders or breaks a line (Unicode's Bidi_Control
/// characters: U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069; and the line and
/// paragraph separators U+2028 and U+2029), with its length in bytes; none otherwise.
std::optional<std::pair<unsigned, std::size_t>> reorderingCharacter(std::string_view text,
                                                                    std::size_t at) {
    const auto byte = [&](std::size_t offset) {
        return at + offset < text.size() ? static_cast<unsigned char>(text[at + offset]) : 0u;
    };
    if (byte(0) == 0xD8 && byte(1) == 0x9C) {
        return std::pair{0x061Cu, std::size_t(2)};
    }
    if (byte(0) != 0xE2 || (byte(1) != 0x80 && byte(1) != 0x81)) {
        return std::nullopt;
    }
    // E2 80 80 to E2 81 BF are U+2000 to U+207F.
    const unsigned codePoint = 0x2000u + ((byte(1) - 0x80u) << 6) + (byte(2) - 0x80u);
    const bool reorders = codePoint == 0x200E || codePoint == 0x200F ||
                          (codePoint >= 0x2028 && codePoint <= 0x202E) ||
                          (codePoint >= 0x2066 && codePoint <= 0x2069);
    if (!reorders) {
        return std::nullopt;
    }
    return std::pair{codePoint, std::size_t(3)};
}

/// The length of the control character or the character that reorders text at `at` of
/// well-formed UTF-8 `text`, with its escape in `escape`; 0 for any other character.
std::size_t escapedCharacter(std::string_view text, std::size_t at, std::string& escape) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte == '\n' || byte == '\r' || byte == '\t') {
        escape = byte == '\n' ? "\\n" : byte == '\r' ? "\\r" : "\\t";
        return 1;
    }
    if (byte < 0x20 || byte == 0x7F) {
        escape = hexEscape("\\x", byte);
        return 1;
    }
    if (byte == 0xC2 && at + 1 < text.size() && static_cast<unsigned char>(text[at + 1]) <= 0x9F) {
        // U+0080 to U+009F are C2 80 to C2 9F, the second byte being the code point.
        escape = hexEscape("\\u00", static_cast<unsigned char>(text[at + 1]));
        return 2;
    }
    if (const auto reordering = reorderingCharacter(text, at)) {
        char shown[8];
        std::snprintf(shown, sizeof shown, "\\u%04x", reordering->first);
        escape = shown;
        return reordering->second;
    }
    return 0;
}

} // namespace

std::string visibleText(std::string_view text) {
    const std::string wellFormed = decodeUtf8(text);
    std::string shown;
    shown.reserve(wellFormed.size());
    std::string escape;
    for (std::size_t i = 0; i < wellFormed.size(); ++i) {
        if (wellFormed[i] == '\\') {
            shown += "\\\\";
        } else if (const std::size_t length = escapedCharacter(wellFormed, i, escape)) {
            shown += escape;
            i += length - 1;
        } else {
            shown += wellFormed[i];
        }
    }
    return shown;
}

std::string spacedText(std::string_view text) {
    const std::string wellFormed = decodeUtf8(text);
    std::string spaced;
    spaced.reserve(wellFormed.size());
    std::string escape;
    for (std::size_t i = 0; i < wellFormed.size(); ++i) {
        if (const std::size_t length = escapedCharacter(wellFormed, i, escape)) {
            spaced += ' ';
            i += length - 1;
        } else {
            spaced += wellFormed[i];
        }
    }
    return spaced;
}

} // namespace orvanta
