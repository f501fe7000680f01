/*
 * Checks how bytes become well-formed UTF-8: valid sequences, NUL included, pass unchanged and
 * broken ones turn into replacement characters. One table serves both the decoder and the
 * well-formedness check.
 */
#include "platform/text/DecodeUtf8.h"

#include <gtest/gtest.h>
#include <string>

namespace orvanta {
namespace {

const std::string fffd = "\xEF\xBF\xBD";

TEST(DecodeUtf8, KeepsWellFormedTextAndReplacesEachMaximalIllFormedPart) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string expected;
    };
    // The number of replacements follows how far a sequence was still possible. E2 82 is a valid
    // start cut short and gives one, while ED A0 80 gives three, since A0 may not follow ED and
    // each byte then stands alone.
    const Case cases[] = {
        {"ASCII and NUL", std::string("a\0b", 3), std::string("a\0b", 3)},
        {"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E",
         "\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E"},
        {"highest code point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        {"lone continuation byte", "a\x80z", "a" + fffd + "z"},
        {"byte that never starts a sequence", "\xFF\xC1", fffd + fffd},
        {"overlong slash", "\xC0\xAF", fffd + fffd},
        {"overlong three-byte form", "\xE0\x80\x80", fffd + fffd + fffd},
        {"truncated at the end", "ok\xE2\x82", "ok" + fffd},
        {"truncated before ASCII",
         "\xF0\x9F\x98"
         "A",
         fffd + "A"},
        {"surrogate", "\xED\xA0\x80", fffd + fffd + fffd},
        {"above U+10FFFF", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
        {"two truncated sequences in a row", "\xE2\x82\xE2\x82\xAC", fffd + "\xE2\x82\xAC"},
        {"ASCII and a two-byte letter", "a\xC3\xA9", "a\xC3\xA9"},
        {"four bytes", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"truncated three-byte sequence", "\xE2\x82", fffd},
        {"interrupted sequence", "\xE2\x82x", fffd + "x"},
        {"stray continuation bytes", "\x80\x80", fffd + fffd},
        {"byte that never starts a sequence alone", "\xFF", fffd},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decodeUtf8(c.bytes), c.expected);
        // Text is well formed exactly when decoding leaves it unchanged, so the table needs no
        // separate column.
        EXPECT_EQ(isWellFormedUtf8(c.bytes), c.expected == c.bytes);
    }
}

} // namespace
} // namespace orvanta
