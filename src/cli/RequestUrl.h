#pragma once

#include "RequestChannel.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta {

/// `text` with every byte outside A-Z a-z 0-9 - . _ ~ written as %XX (upper-case hex).
std::string percentEncode(std::string_view text);

/// orvanta://HOST?request=ID&NAME=VALUE..., the request item first, then `query` in order,
/// names and values read as UTF-8 text (an ill-formed sequence as U+FFFD) and percent-encoded.
/// None when `host` cannot be a URL host (empty, or holding anything but letters, digits,
/// "-" and ".").
std::optional<std::string> requestUrl(std::string_view host, std::string_view requestIdentifier,
                                      const std::vector<QueryItem>& query);

/// The application bundle that holds the tool: `firstArgument` (the path the tool was started
/// by) made absolute and standardised without touching the file system, with three components
/// removed, when what is left ends in ".app". None otherwise.
std::optional<std::filesystem::path> appURL(const std::optional<std::string>& firstArgument);

} // namespace orvanta
