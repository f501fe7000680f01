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

} // namespace
} // namespace orvanta
