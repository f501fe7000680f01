#pragma once

#include <string>
#include <string_view>

namespace orvanta {

/// `text` as it may be shown on a terminal line: every C0 control character, DEL and C1
/// control character becomes a visible escape, so that text the app published can neither
/// start a line of its own nor drive the terminal. Line feed, carriage return and tab read
/// \n, \r and \t; other C0 characters and DEL read \x1b and the like; C1 characters read
/// \u0085 and the like; a backslash reads \\, so every escape can be told from the text. The
/// characters that reorder the text around them or break its line read \u202e and the like:
/// Unicode's Bidi_Control characters (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to
/// U+2069) and the line and paragraph separators (U+2028, U+2029), so that a name cannot show
/// as another or make a line look like two. Bytes that are not well-formed UTF-8 show as U+FFFD
/// first. Everything else is kept, the joiners of emoji sequences included.
std::string visibleText(std::string_view text);

/// `text` on one line, for another program's words inside a sentence of ours: every character
/// that visibleText escapes, apart from the backslash, becomes one space. Bytes that are not
/// well-formed UTF-8 show as U+FFFD first.
std::string spacedText(std::string_view text);

} // namespace orvanta
