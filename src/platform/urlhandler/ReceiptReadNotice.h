#pragma once

#include <chrono>
#include <filesystem>
#include <string_view>

namespace orvanta {

/// Tells the app listening on `socket` that the receipt of request `requestID` has been read,
/// and waits up to `limit` in all for the app to say it has noted that. Never throws: an app
/// that cannot be told keeps the receipt in place a little longer, which costs only time.
void tellReceiptRead(const std::filesystem::path& socket, std::string_view requestID,
                     std::chrono::milliseconds limit);

} // namespace orvanta
