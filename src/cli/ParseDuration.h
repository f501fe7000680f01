#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace orvanta {

/// A time to live written as a number with an optional unit letter h, m or s (any case; none
/// means seconds), in whole seconds from 60 through 86400; absent for anything else.
std::optional<std::int64_t> parseDuration(std::string_view text);

} // namespace orvanta
