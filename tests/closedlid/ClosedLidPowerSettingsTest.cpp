/*
 * Checks how ClosedLidPowerSettings::sleepDisabled turns the text of a power settings listing into
 * an answer. Each table row pairs a listing with an expected word, and the parameterized test
 * passes the listing through `read`, which folds the Boolean result and the ClosedLidError path
 * into one string to compare. The rows expect a refusal when a title is missing or the setting is
 * repeated or has an unusable value, and false when both titles are present but no line names the
 * setting.
 */
#include "closedlid/ClosedLidPowerSettings.h"

#include "closedlid/ClosedLidFailure.h"

#include <gtest/gtest.h>
#include <ostream>
#include <string>

namespace orvanta {
namespace {

struct ListingCase {
    const char* name;
    std::string listing;
    /// "true", "false" or "unavailable".
    std::string expected;
};

// Google Test finds this by argument-dependent lookup, so it has to stay in the namespace of
// ListingCase. Without it a failure would show the row as raw bytes.
void PrintTo(const ListingCase& c, std::ostream* os) {
    *os << c.name;
}

// Only ClosedLidError is turned into text; another exception leaves the function and fails the
// test, so a row expecting "unavailable" cannot pass on an unrelated error.
std::string read(std::string_view listing) {
    try {
        return ClosedLidPowerSettings::sleepDisabled(listing) ? "true" : "false";
    } catch (const ClosedLidError& error) {
        return std::string(rawValue(error.failure()));
    }
}

// These strings must stay above kListings: its rows are built from them during dynamic
// initialization, which runs in order of definition within a file.
const std::string kSystemWide = "System-wide power settings:\n";
const std::string kInUse = "Currently in use:\n";

/// The platform's listing shape, with `line` under the first title.
std::string listing(const std::string& line) {
    // `line` may hold a line break of its own: " SleepDisabled 0\n SleepDisabled 1" becomes two
    // lines under the first title. The fixed ` sleep` line with value 1 is there in the second
    // section, so a reader that confused it with the setting would fail the NoSleepDisabledLine
    // row.
    return kSystemWide + line + "\n" + kInUse + " standby\t\t1\n sleep\t\t1\n";
}

class PowerSettingsListing : public ::testing::TestWithParam<ListingCase> {};

TEST_P(PowerSettingsListing, Reads) {
    EXPECT_EQ(read(GetParam().listing), GetParam().expected);
}

// Values count by number, not by digit count: a long run of zeros before 1 is still true, while
// 99999999999999999999 is above the signed 64-bit maximum, 9223372036854775807, and is refused.
// Literals are split where a digit follows a hex escape, because `\x8B1` would take the 1 as
// another hex digit. The NUL row passes the length 17 (a space, 13 letters, the NUL, a space and
// the digit) because building from the pointer alone would stop at the NUL.
const ListingCase kListings[] = {
    {"SwitchedOff", listing(" SleepDisabled\t\t1"), "true"},
    {"SwitchedOn", listing(" SleepDisabled\t\t0"), "false"},
    {"NoSleepDisabledLine", listing(" hibernatemode\t\t3"), "false"},
    {"LineInSecondSection", kSystemWide + kInUse + " SleepDisabled 1\n", "true"},
    {"TitlesInAnyOrderAndMidLine",
     "x Currently in use: y System-wide power settings: z\n"
     "SleepDisabled 1",
     "true"},

    {"Empty", "", "unavailable"},
    {"NoTitles", " SleepDisabled\t\t1\n", "unavailable"},
    {"NoSystemWideTitle", kInUse + " SleepDisabled\t\t1\n", "unavailable"},
    {"NoCurrentlyInUseTitle", kSystemWide + " SleepDisabled\t\t1\n", "unavailable"},
    {"TitleInOtherCase", "system-wide power settings:\n" + kInUse + "SleepDisabled 0\n",
     "unavailable"},

    {"TwoLinesAgreeing", listing(" SleepDisabled 1\n SleepDisabled 1"), "unavailable"},
    {"TwoLinesDisagreeing", listing(" SleepDisabled 0\n SleepDisabled 1"), "unavailable"},
    {"SecondLineInOtherSection", kSystemWide + " SleepDisabled 1\n" + kInUse + " SleepDisabled\n",
     "unavailable"},
    {"NoValue", listing(" SleepDisabled"), "unavailable"},
    {"NoValueAfterTrailingSpace", listing(" SleepDisabled \t "), "unavailable"},
    {"ThirdToken", listing(" SleepDisabled 1 1"), "unavailable"},

    {"Two", listing(" SleepDisabled 2"), "unavailable"},
    {"MinusOne", listing(" SleepDisabled -1"), "unavailable"},
    {"Yes", listing(" SleepDisabled yes"), "unavailable"},
    {"Decimal", listing(" SleepDisabled 1.0"), "unavailable"},
    {"Hex", listing(" SleepDisabled 0x1"), "unavailable"},
    {"SignAlone", listing(" SleepDisabled +"), "unavailable"},
    {"TwoSigns", listing(" SleepDisabled +-1"), "unavailable"},
    {"DoublePlus", listing(" SleepDisabled ++1"), "unavailable"},
    {"FullwidthDigit", listing(" SleepDisabled \xEF\xBC\x91"), "unavailable"},
    {"BeyondSixtyFourBits", listing(" SleepDisabled 99999999999999999999"), "unavailable"},
    {"SmallestSixtyFourBit", listing(" SleepDisabled -9223372036854775808"), "unavailable"},
    {"PlusOne", listing(" SleepDisabled +1"), "true"},
    {"MinusZero", listing(" SleepDisabled -0"), "false"},
    {"DoubleZero", listing(" SleepDisabled 00"), "false"},
    {"LeadingZerosBeyondSixtyFourBitsOfDigits", listing(" SleepDisabled 000000000000000000000001"),
     "true"},
    {"ReplacementCharacterInValue", listing(" SleepDisabled 1\xEF\xBF\xBD"), "unavailable"},
    {"TruncatedSequenceAfterValue", listing(" SleepDisabled 1\xE2"), "unavailable"},

    {"NameInOtherCaseIgnored", listing(" sleepdisabled 1"), "false"},
    {"NameWithExtraLettersIgnored", listing(" SleepDisabledX 1"), "false"},
    {"NameNotFirstIgnored", listing(" Setting SleepDisabled 1"), "false"},
    {"NameJoinedToInvalidByteIgnored", listing(" SleepDisabled\xC2 1"), "false"},
    {"NameJoinedByZeroWidthSpaceIgnored",
     listing(" SleepDisabled\xE2\x80\x8B"
             "1"),
     "false"},
    {"NameJoinedByNulIgnored", listing(std::string(" SleepDisabled\0 1", 17)), "false"},
    {"BlankAndWhitespaceLinesSkipped",
     kSystemWide + "\n\n   \n\t\t\n" + kInUse + "\n \t \n SleepDisabled\t1\n\n", "true"},

    {"CarriageReturnLineEnds",
     "System-wide power settings:\r\n SleepDisabled\t\t1\r\n"
     "Currently in use:\r\n",
     "true"},
    {"VerticalTabAndFormFeed", listing("\vSleepDisabled\f1\v"), "true"},
    {"NextLine",
     listing("SleepDisabled\xC2\x85"
             "1"),
     "true"},
    {"NoBreakSpace",
     listing("\xC2\xA0SleepDisabled\xC2\xA0"
             "1"),
     "true"},
    {"OghamSpaceMark",
     listing("SleepDisabled\xE1\x9A\x80"
             "1"),
     "true"},
    {"EnQuad",
     listing("SleepDisabled\xE2\x80\x80"
             "1"),
     "true"},
    {"HairSpace",
     listing("SleepDisabled\xE2\x80\x8A"
             "0"),
     "false"},
    {"LineSeparatorDoesNotEndTheLine",
     listing("SleepDisabled\xE2\x80\xA8"
             "1"),
     "true"},
    {"ParagraphSeparator",
     listing("SleepDisabled\xE2\x80\xA9"
             "1"),
     "true"},
    {"NarrowNoBreakSpace",
     listing("SleepDisabled\xE2\x80\xAF"
             "1"),
     "true"},
    {"MediumMathematicalSpace",
     listing("SleepDisabled\xE2\x81\x9F"
             "1"),
     "true"},
    {"IdeographicSpace",
     listing("SleepDisabled\xE3\x80\x80"
             "1\xE3\x80\x80"),
     "true"},
    {"WhitespaceSplitsAThirdToken",
     listing("SleepDisabled 1\xE3\x80\x80"
             "1"),
     "unavailable"},
    {"SecondLineJoinedByLineSeparatorIsOneLine",
     listing("SleepDisabled 1\xE2\x80\xA8SleepDisabled 1"), "unavailable"},
};

// Google Test needs these names to be unique and made of letters, digits or underscores, so a new
// row's `name` has to follow that.
INSTANTIATE_TEST_SUITE_P(Cases, PowerSettingsListing, ::testing::ValuesIn(kListings),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace orvanta
