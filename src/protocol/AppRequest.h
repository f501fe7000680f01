#pragma once

#include <optional>
#include <string>

/// The request URL as orvantactl writes it and the app reads it:
/// orvanta://HOST?request=ID&NAME=VALUE..., its items named as below.
namespace orvanta {

/// The URL scheme of the app's requests; the app matches it case-insensitively.
inline constexpr const char* requestScheme = "orvanta";

/// The hosts, one a request: what the app is asked to do.
namespace RequestHost {
inline constexpr const char* start = "start";
inline constexpr const char* stop = "stop";
inline constexpr const char* toggle = "toggle";
inline constexpr const char* extend = "extend";
inline constexpr const char* show = "show";
inline constexpr const char* leaseAcquire = "lease-acquire";
inline constexpr const char* leaseRelease = "lease-release";
} // namespace RequestHost

/// One query item of a request, name and value as text (not percent-encoded). An item
/// written without '=' has no value.
struct QueryItem {
    std::string name;
    std::optional<std::string> value;

    bool operator==(const QueryItem&) const = default;
};

/// The names of the items; "request" comes first in every request and carries the
/// identifier that the app's receipt echoes. Plain literals, so that an item is written
/// {ItemName::minutes, value} and a name is passed wherever text is taken.
namespace ItemName {
inline constexpr const char* request = "request";
inline constexpr const char* minutes = "minutes";
inline constexpr const char* profile = "profile";
inline constexpr const char* display = "display";
inline constexpr const char* name = "name";
inline constexpr const char* ttl = "ttl";
inline constexpr const char* pid = "pid";
inline constexpr const char* id = "id";
} // namespace ItemName

} // namespace orvanta
