/*
 * Checks percent-decoding on fixed texts and as the inverse of the encoder. A broken escape
 * anywhere refuses the whole text, and a plus sign stays a plus sign.
 */
#include "platform/text/PercentEncoded.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace orvanta {
namespace {

// Names the bytes the encoder may leave bare. The percent sign is not among them, or the decoder
// would take it for an escape.
bool letterOrDigit(unsigned char byte) {
    return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
           (byte >= '0' && byte <= '9');
}

TEST(PercentDecoded, TurnsEscapesOfEitherCaseBackIntoBytesAndRefusesBrokenOnes) {
    const struct {
        std::string text;
        std::optional<std::string> decoded;
    } cases[] = {
        {"", ""},
        {"a+b c", "a+b c"},
        {"a%20b%26c%3D", "a b&c="},
        {"%C3%a9%00%ff", std::string("\xC3\xA9\0\xFF", 4)},
        // An escape's byte is not read again: %25 gives a '%' that stays.
        {"%2541", "%41"},
        {"%", std::nullopt},
        {"a%4", std::nullopt},
        {"%4g", std::nullopt},
        {"%g4", std::nullopt},
        {"ab%", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(percentDecoded(c.text), c.decoded) << c.text;
    }
}

TEST(PercentDecoded, ReadsBackWhatTheEncoderWrote) {
    std::string every;
    // The counter is an `int` because an `unsigned char` would wrap from 255 to 0 and never end
    // the loop.
    for (int byte = 0; byte < 256; ++byte) {
        every += static_cast<char>(byte);
    }
    for (const HexDigitCase digits : {HexDigitCase::upper, HexDigitCase::lower}) {
        EXPECT_EQ(percentDecoded(percentEncoded(every, letterOrDigit, digits)), every);
    }
}

} // namespace
} // namespace orvanta
