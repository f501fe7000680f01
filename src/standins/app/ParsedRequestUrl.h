#pragma once

#include "protocol/AppRequest.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta {

/// What could be read from a request URL. `requestID` is known whenever the query holds a
/// usable "request" item, even when the rest of the URL is wrong; `problem` then says what is
/// wrong, as a receipt message.
struct ParsedRequestUrl {
    std::optional<std::string> requestID;
    std::string host;
    /// Every item but the first "request" item, in URL order, names and values
    /// percent-decoded.
    std::vector<QueryItem> items;
    std::optional<std::string> problem;
};

/// Longest request identifier that is echoed back in a receipt.
inline constexpr std::size_t maximumRequestIDLength = 128;

/// Reads orvanta://HOST?request=ID&NAME=VALUE... (scheme case-insensitive, no user, port or
/// path other than "/", fragment ignored, '+' taken literally). A request identifier is usable
/// when it is 1 to 128 printable ASCII characters. Never throws for any input.
ParsedRequestUrl parseRequestUrl(std::string_view url);

} // namespace orvanta
