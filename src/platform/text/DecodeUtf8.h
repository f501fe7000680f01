#pragma once

#include <string>
#include <string_view>

namespace orvanta {

/// `bytes` as well-formed UTF-8: each maximal ill-formed subsequence becomes one U+FFFD, the
/// way the platform's lossy decoding does it; well-formed input comes back unchanged.
std::string decodeUtf8(std::string_view bytes);

/// Whether `bytes` is well-formed UTF-8, so that decodeUtf8 would give it back unchanged.
bool isWellFormedUtf8(std::string_view bytes);

} // namespace orvanta
