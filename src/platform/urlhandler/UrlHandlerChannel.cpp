/*
 * Finds the socket's path and builds and recognises the frames sent over it. A receipt notice
 * travels as an ordinary URL frame whose bytes start with a marker, so both kinds share one header
 * and one length limit.
 */
#include "UrlHandlerChannel.h"

#include "platform/base/LittleEndian.h"
#include "platform/prefs/PreferencesFile.h"

#include <stdexcept>
#include <vector>

namespace orvanta {

std::filesystem::path urlHandlerSocketPath(const std::filesystem::path& home) {
    return home / "Library" / "Application Support" / "Orvanta" / "url-handler.socket";
}

std::filesystem::path urlHandlerSocketPath() {
    return urlHandlerSocketPath(userHomeDirectory());
}

std::string urlFrame(std::string_view url) {
    if (url.size() > maximumUrlLength) {
        throw std::length_error("the URL is longer than " + std::to_string(maximumUrlLength) +
                                " bytes");
    }
    std::vector<std::uint8_t> header;
    appendLittleEndian(header, static_cast<std::uint32_t>(url.size()));
    std::string frame(header.begin(), header.end());
    frame += url;
    return frame;
}

std::string receiptReadFrame(std::string_view requestID) {
    // The 14 prefix bytes count towards maximumUrlLength, so an identifier above 131057 bytes
    // throws std::length_error.
    return urlFrame(std::string(receiptReadPrefix) + std::string(requestID));
}

std::optional<std::string_view> receiptReadIdentifier(std::string_view frameBytes) {
    if (!frameBytes.starts_with(receiptReadPrefix)) {
        return std::nullopt;
    }
    // The result points into frameBytes and is valid only as long as those bytes are.
    return frameBytes.substr(receiptReadPrefix.size());
}

} // namespace orvanta
