#pragma once

#include <cstddef>
#include <limits>
#include <optional>
#include <string_view>

/// User-perceived characters: extended grapheme clusters as Unicode Standard Annex 29 defines
/// them, in UTF-8 text.
namespace orvanta {

/// The number of user-perceived characters in `text`, counting no further than `limit + 1`;
/// none when `text` is not well-formed UTF-8.
std::optional<std::size_t>
graphemeCount(std::string_view text, std::size_t limit = std::numeric_limits<std::size_t>::max());

/// The longest start of `text` that ends on a boundary between user-perceived characters and
/// has at most `limit` bytes. Text that is not well-formed UTF-8 is cut at its first bad byte.
std::string_view graphemePrefix(std::string_view text, std::size_t limit);

/// The longest start of `text` that ends between two code points and has at most `limit`
/// bytes, for a cut that has to fall inside a user-perceived character. Text that is not
/// well-formed UTF-8 is cut at its first bad byte.
std::string_view codePointPrefix(std::string_view text, std::size_t limit);

} // namespace orvanta
