/*
 * Checks two text rules of the command line with tables of cases: which lease names are accepted
 * and which durations turn into seconds. A duration is a whole number with an optional plus sign
 * and an optional h, m or s in either case, taken as seconds without a unit, and the result must
 * lie between 60 and 86400.
 */
#include "cli/CommandLineText.h"

#include "cli/ParseDuration.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace orvanta {
namespace {

// A name needs 1 to 80 characters as a reader sees them, not bytes or code points: 80 of the
// family emoji take 880 bytes and pass, while 81 plain letters fail. A carriage return with its
// line feed counts as one.
TEST(LeaseNameText, CountsUserPerceivedCharacters) {
    auto repeat = [](const std::string& piece, int times) {
        std::string text;
        for (int i = 0; i < times; ++i) {
            text += piece;
        }
        return text;
    };
    const std::string accented = "e\xCC\x81"; // e + combining acute
    const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9"; // man ZWJ woman
    const std::string flag = "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA"; // regional indicators D E
    struct Case {
        std::string text;
        bool accepted;
    };
    for (const Case& entry : std::vector<Case>{
             {"", false},
             {"a", true},
             {repeat("x", 80), true},
             {repeat("x", 81), false},
             {repeat(accented, 80), true},
             {repeat(accented, 81), false},
             {repeat(family, 80), true},
             {repeat(flag, 80), true},
             {repeat(flag, 81), false},
             {"\r\n", true},
             {repeat("\r\n", 80), true},
             // Each bad byte is a replacement character of its own.
             {repeat("\x80", 80), true},
             {repeat("\x80", 81), false},
         }) {
        EXPECT_EQ(isLeaseNameText(entry.text), entry.accepted) << entry.text.size() << " bytes";
    }
}

// 9223372036854775807 fits a signed 64-bit integer, but multiplying it by 3600 would overflow; the
// longer numbers do not fit at all. Leading zeros stay decimal: 024h is 24 hours, not 20.
TEST(ParseDuration, AcceptsSixtySecondsThroughOneDay) {
    struct Case {
        std::string text;
        std::optional<std::int64_t> seconds;
    };
    for (const Case& entry : std::vector<Case>{
             {"24h", 86400},
             {"1440m", 86400},
             {"86400s", 86400},
             {"86400", 86400},
             {"25h", std::nullopt},
             {"1441m", std::nullopt},
             {"86401", std::nullopt},
             {"1m", 60},
             {"60s", 60},
             {"60", 60},
             {"59s", std::nullopt},
             {"59", std::nullopt},
             {"2H", 7200},
             {"+2h", 7200},
             {"90M", 5400},
             {"90S", 90},
             {"-2h", std::nullopt},
             {"0h", std::nullopt},
             {"0", std::nullopt},
             {"h", std::nullopt},
             {"s", std::nullopt},
             {"", std::nullopt},
             {"+h", std::nullopt},
             {"1.5h", std::nullopt},
             {"2 h", std::nullopt},
             {"2h ", std::nullopt},
             {" 2h", std::nullopt},
             {"1h30m", std::nullopt},
             {"5ms", std::nullopt},
             {"2d", std::nullopt},
             {"9223372036854775807h", std::nullopt},
             {"99999999999999999999", std::nullopt},
             {"99999999999999999999s", std::nullopt},
             {"0060", 60},
             {"024h", 86400},
         }) {
        // The brackets make leading and trailing blanks visible in a failure message.
        EXPECT_EQ(parseDuration(entry.text), entry.seconds) << "[" << entry.text << "]";
    }
}

} // namespace
} // namespace orvanta
