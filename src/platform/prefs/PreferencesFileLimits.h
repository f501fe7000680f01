#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace orvanta {

/// Deepest nesting of containers (XML: of elements) that a preferences file may have.
inline constexpr std::size_t maximumPreferencesDepth = 256;
/// Most nodes that a preferences file may expand to once every reference is followed.
inline constexpr std::uint64_t maximumPreferencesNodes = 500'000;

/// Whether the property list in `bytes` (binary when it starts with "bplist00", XML otherwise)
/// stays within the limits above. The parser recurses once per nesting level and copies an
/// object of a binary list once per reference to it, so a small hostile file could otherwise
/// exhaust the stack or the memory of whoever reads the user's preferences. A binary list whose
/// structure cannot be walked is refused as well; the parser would refuse it too.
bool withinPreferencesFileLimits(std::string_view bytes);

} // namespace orvanta
