/*
 * Checks that decimal text becomes a 64-bit integer only when the whole text is one optional sign
 * followed by ASCII digits and the value fits.
 */
#include "platform/text/DecimalInteger.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace orvanta {
namespace {

TEST(DecimalIntegerText, AcceptsAnOptionalSignAndDigitsThatFit) {
    struct Case {
        std::string text;
        std::optional<std::int64_t> value;
    };
    // Both limits appear with their first neighbour outside, and the negative range reaches one
    // further than the positive. Leading zeros don't count towards the size, so a long text can
    // still fit.
    for (const Case& entry : std::vector<Case>{
             {"0", 0},
             {"030", 30},
             {"+30", 30},
             {"-30", -30},
             {"9223372036854775807", INT64_MAX},
             {"-9223372036854775808", INT64_MIN},
             {"+0009223372036854775807", INT64_MAX},
             {"9223372036854775808", std::nullopt},
             {"-9223372036854775809", std::nullopt},
             {"", std::nullopt},
             {"+", std::nullopt},
             {"-", std::nullopt},
             {"+-5", std::nullopt},
             {"--5", std::nullopt},
             {"--1", std::nullopt},
             {" 5", std::nullopt},
             {"5 ", std::nullopt},
             {"12 ", std::nullopt},
             {"1.5", std::nullopt},
             {"1e3", std::nullopt},
             {"0x10", std::nullopt},
             {"\xD9\xA3", std::nullopt}, // ARABIC-INDIC DIGIT THREE is not an ASCII digit
         }) {
        // The brackets make empty texts and blanks visible in a failure message.
        EXPECT_EQ(parseDecimalInteger(entry.text), entry.value) << "[" << entry.text << "]";
    }
}

} // namespace
} // namespace orvanta
