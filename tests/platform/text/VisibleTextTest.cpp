/*
 * Checks two ways of making foreign text fit to show on one line: `visibleText` writes troublesome
 * characters as escapes, and `spacedText` puts blanks in their place. Both turn ill-formed UTF-8
 * into the replacement character and keep ordinary letters of any script.
 */
#include "platform/text/VisibleText.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace orvanta {
namespace {

TEST(VisibleText, ControlCharactersBecomeEscapesAndTheRestIsKept) {
    struct Case {
        std::string text;
        std::string shown;
    };
    // Backslashes are doubled so that a typed `\n` cannot be confused with an escaped line break.
    // The C1 controls run from C2 80 to C2 9F, and the no-break space C2 A0 just after them stays.
    for (const Case& entry : std::vector<Case>{
             {"backup", "backup"},
             {"", ""},
             {"nightly build \xC3\xA9t\xC3\xA9 \xE2\x9C\x93",
              "nightly build \xC3\xA9t\xC3\xA9 \xE2\x9C\x93"},
             {"a\nL9  forged  5m 0s", "a\\nL9  forged  5m 0s"},
             {"a\r\tb", "a\\r\\tb"},
             {std::string("a\0b", 3), "a\\x00b"},
             {"\x1b[2J\x1b]0;title\x07", "\\x1b[2J\\x1b]0;title\\x07"},
             {"\x1f\x7f", "\\x1f\\x7f"},
             {"next\xC2\x85line \xC2\x9B"
              "31m",
              "next\\u0085line \\u009b31m"},
             {"\xC2\x80\xC2\x9F\xC2\xA0", "\\u0080\\u009f\xC2\xA0"},
             {"C:\\temp\\n", "C:\\\\temp\\\\n"},
             // A lone C1 byte is no well-formed UTF-8, so it cannot reach a terminal as CSI.
             {"a\x9B"
              "b",
              "a\xEF\xBF\xBD"
              "b"},
         }) {
        EXPECT_EQ(visibleText(entry.text), entry.shown) << entry.shown;
    }
}

TEST(VisibleText, CharactersThatReorderOrBreakALineBecomeEscapes) {
    struct Case {
        std::string text;
        std::string shown;
    };
    for (const Case& entry : std::vector<Case>{
             // "backup" read right to left: a name that would show as another.
             {"report\u202Efdp.exe", "report\\u202efdp.exe"},
             {"a\u202Ab\u202Bc\u202Cd\u202De", "a\\u202ab\\u202bc\\u202cd\\u202de"},
             {"\u2066x\u2067y\u2068z\u2069", "\\u2066x\\u2067y\\u2068z\\u2069"},
             {"\u200E\u200F\u061C", "\\u200e\\u200f\\u061c"},
             {"one\u2028two\u2029three", "one\\u2028two\\u2029three"},
             // Their neighbours, and the joiners that emoji sequences and scripts need, stay.
             {"\u2027\u202F\u2065\u206A\u061B\u200D\u200C",
              "\u2027\u202F\u2065\u206A\u061B\u200D\u200C"},
             {"\U0001F469\u200D\U0001F4BB build", "\U0001F469\u200D\U0001F4BB build"},
         }) {
        EXPECT_EQ(visibleText(entry.text), entry.shown) << entry.shown;
    }
}

TEST(SpacedText, WhatVisibleTextEscapesBecomesASpaceApartFromTheBackslash) {
    // Each escaped character gives its own blank, so the tab and ESC in a row leave two. The
    // backslash stays single because no escapes are written that it could be confused with.
    EXPECT_EQ(spacedText("Not\nallowed\t\x1b[2J\u0085\u202Eyes\u2028no \\ \xC3\xA9\xFF"),
              "Not allowed  [2J  yes no \\ \xC3\xA9\xEF\xBF\xBD");
}

} // namespace
} // namespace orvanta
