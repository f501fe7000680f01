#include "DecodeUtf8.h"

namespace orvanta {
namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

struct Lead {
    int length;        // 0: the byte cannot start a sequence
    unsigned char low; // range of the second byte
    unsigned char high;
};

// The well-formed sequences: the lead byte fixes the length and, for a few leads, a narrower
// range for the second byte (no overlong forms, no surrogates, nothing above U+10FFFF).
Lead leadOf(unsigned char byte) {
    if (byte < 0x80) {
        return {1, 0, 0};
    }
    if (byte >= 0xC2 && byte <= 0xDF) {
        return {2, 0x80, 0xBF};
    }
    if (byte == 0xE0) {
        return {3, 0xA0, 0xBF};
    }
    if (byte == 0xED) {
        return {3, 0x80, 0x9F};
    }
    if (byte >= 0xE1 && byte <= 0xEF) {
        return {3, 0x80, 0xBF};
    }
    if (byte == 0xF0) {
        return {4, 0x90, 0xBF};
    }
    if (byte >= 0xF1 && byte <= 0xF3) {
        return {4, 0x80, 0xBF};
    }
    if (byte == 0xF4) {
        return {4, 0x80, 0x8F};
    }
    return {0, 0, 0};
}

/// The sequence that starts at `at`: a well-formed code point, or the maximal ill-formed
/// subpart there, which is at least one byte.
struct Sequence {
    std::size_t length;
    bool wellFormed;
};

Sequence sequenceAt(std::string_view bytes, std::size_t at) {
    const Lead lead = leadOf(static_cast<unsigned char>(bytes[at]));
    if (lead.length == 0) {
        return {1, false};
    }
    std::size_t taken = 1;
    while (taken < static_cast<std::size_t>(lead.length) && at + taken < bytes.size()) {
        auto byte = static_cast<unsigned char>(bytes[at + taken]);
        unsigned char low = taken == 1 ? lead.low : 0x80;
        unsigned char high = taken == 1 ? lead.high : 0xBF;
        if (byte < low || byte > high) {
            break;
        }
        ++taken;
    }
    return {taken, taken == static_cast<std::size_t>(lead.length)};
}

} // namespace

std::string decodeUtf8(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (std::size_t at = 0; at < bytes.size();) {
        const Sequence sequence = sequenceAt(bytes, at);
        if (sequence.wellFormed) {
            text.append(bytes.substr(at, sequence.length));
        } else {
            text += replacement; // the maximal subpart so far is one replacement
        }
        at += sequence.length;
    }
    return text;
}

bool isWellFormedUtf8(std::string_view bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
        const Sequence sequence = sequenceAt(bytes, at);
        if (!sequence.wellFormed) {
            return false;
        }
        at += sequence.length;
    }
    return true;
}

} // namespace orvanta
