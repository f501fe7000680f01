#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace orvanta {

/// Decimal integer text: the whole of `text` is an optional "+" or "-" and then one or more
/// ASCII digits, and the value fits a signed 64-bit integer. Anything else is none.
std::optional<std::int64_t> parseDecimalInteger(std::string_view text);

} // namespace orvanta
