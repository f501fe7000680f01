#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta {

/// Decimal integer text: an optional "+" or "-", then one or more ASCII digits, the value
/// fitting a signed 64-bit integer. Anything else is absent.
std::optional<std::int64_t> parseDecimalInteger(std::string_view text);

/// The code points of `bytes` read as UTF-8, each ill-formed sequence (its maximal subpart)
/// read as one U+FFFD.
std::vector<char32_t> decodeUtf8Lossy(std::string_view bytes);

/// The number of user-perceived characters (extended grapheme clusters) in `text`, counting
/// no further than `limit + 1`.
std::size_t countGraphemeClusters(std::string_view text, std::size_t limit);

/// Lease name text: 1 to 80 user-perceived characters.
bool isLeaseNameText(std::string_view text);

} // namespace orvanta
