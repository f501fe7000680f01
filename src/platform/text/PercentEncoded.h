#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvanta {

/// The case of the hexadecimal digits that stand for an escaped byte.
enum class HexDigitCase { upper, lower };

/// `text` with every byte for which `kept` is false written as '%' and its two hex digits in
/// `digits`' case, so that the result holds no byte but those kept and '%'.
std::string percentEncoded(std::string_view text, bool (*kept)(unsigned char byte),
                           HexDigitCase digits);

/// `text` with every %XX escape (hex digits in either case) turned back into its byte, every
/// other byte as it is; none when a '%' is not followed by two hex digits.
std::optional<std::string> percentDecoded(std::string_view text);

} // namespace orvanta
