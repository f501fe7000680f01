#include "RequestUrl.h"

#include "platform/text/DecodeUtf8.h"
#include "platform/text/PercentEncoded.h"
#include "protocol/AppRequest.h"

namespace orvanta {

namespace {

bool unreserved(unsigned char byte) {
    return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
           (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' || byte == '~';
}

} // namespace

std::string percentEncode(std::string_view text) {
    return percentEncoded(text, unreserved, HexDigitCase::upper);
}

std::optional<std::string> requestUrl(std::string_view host, std::string_view requestIdentifier,
                                      const std::vector<QueryItem>& query) {
    if (host.empty()) {
        return std::nullopt;
    }
    for (char character : host) {
        bool allowed =
            (character >= 'A' && character <= 'Z') || (character >= 'a' && character <= 'z') ||
            (character >= '0' && character <= '9') || character == '-' || character == '.';
        if (!allowed) {
            return std::nullopt;
        }
    }
    std::string url = requestScheme;
    url += "://";
    url += host;
    url += '?';
    url += ItemName::request;
    url += '=';
    url += percentEncode(requestIdentifier);
    // Items are text to the app, whose URL parsing gives up on a percent-encoded ill-formed
    // UTF-8 sequence; such a sequence goes out as the U+FFFD that the name rule counted.
    for (const auto& [name, value] : query) {
        url += '&';
        url += percentEncode(decodeUtf8(name));
        if (value) {
            url += '=';
            url += percentEncode(decodeUtf8(*value));
        }
    }
    return url;
}

std::optional<std::filesystem::path> appURL(const std::optional<std::string>& firstArgument) {
    if (!firstArgument || firstArgument->empty()) {
        return std::nullopt;
    }
    std::filesystem::path path(*firstArgument);
    if (path.is_relative()) {
        std::error_code error;
        std::filesystem::path current = std::filesystem::current_path(error);
        if (error) {
            return std::nullopt;
        }
        path = current / path;
    }
    path = path.lexically_normal();
    // A trailing slash leaves an empty last component, which is not a path component.
    if (path.filename().empty() && path.has_relative_path()) {
        path = path.parent_path();
    }
    for (int removed = 0; removed < 3; ++removed) {
        path = path.parent_path();
    }
    if (path.extension() != ".app") {
        return std::nullopt;
    }
    return path;
}

} // namespace orvanta
