#pragma once

#include <string_view>

namespace orvanta {

/// Lease name text: 1 to 80 user-perceived characters, each ill-formed UTF-8 sequence (its
/// maximal subpart) counting as one.
bool isLeaseNameText(std::string_view text);

} // namespace orvanta
