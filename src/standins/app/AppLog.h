#pragma once

#include <string_view>

namespace orvanta {

/// Writes one line, "orvanta-app: " and `line`, on the app's log (standard error).
void appLog(std::string_view line);

} // namespace orvanta
