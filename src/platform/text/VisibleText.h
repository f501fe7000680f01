#pragma once

#include <string>
#include <string_view>

namespace orvanta {

/// `text` as it may be shown on a terminal line: every C0 control character, DEL and C1
/// control character becomes a visible escape, so that text the app published can neither
/// start a line of its own nor drive the terminal. Line feed, carriage return and tab read
/// \n, \r and \t; other C0 characters and DEL read \x1b and the like; C1 characters read
/// \u0085 and the like; a backslash reads \\, so every escape can be told from the text. Bytes
/// that are not well-formed UTF-8 show as U+FFFD first. Everything else is kept.
std::string visibleText(std::string_view text);

} // namespace orvanta
