#pragma once

#include <string>
#include <string_view>

/// The Orvanta app's code identifier as a literal, for the identity note that its executable
/// carries (the note is assembled from literals); `ClosedLidConstants::clientIdentifier` is the
/// same text for everyone else.
#define ORVANTA_CLIENT_IDENTIFIER "com.kestrova.orvanta"
/// The signing team whose certificate the app carries, likewise as a literal.
#define ORVANTA_SIGNING_TEAM "KESTROVA42"

/// Where the closed-lid helper is reached and whom it serves: the app registers the helper's
/// job by its property list, the helper listens at its socket and admits only the client that
/// carries that identity and meets that requirement.
namespace orvanta::ClosedLidConstants {

/// The service name the helper serves and its launchd job advertises.
inline constexpr std::string_view service = "com.kestrova.orvanta.closedlid-helper";
/// The file name of the helper's launchd property list, by which the app registers it.
inline constexpr std::string_view plist = "com.kestrova.orvanta.closedlid-helper.plist";
/// The code identifier of the Orvanta app, the helper's one client.
inline constexpr std::string_view clientIdentifier = ORVANTA_CLIENT_IDENTIFIER;
/// The signing team whose certificate the app carries; `ORVANTA_SIGNING_TEAM` as a value.
inline constexpr std::string_view team = ORVANTA_SIGNING_TEAM;
/// The code-signing requirement a connecting client must meet; the identifier is inserted
/// unchanged.
std::string requirement(std::string_view identifier);

/// The folder of the helper's socket, which the helper makes when it is missing.
inline constexpr std::string_view socketFolder = "/run/orvanta";

/// The helper's socket: the service name in the socket folder.
inline std::string socketPath() {
    return std::string(socketFolder) + "/" + std::string(service);
}

} // namespace orvanta::ClosedLidConstants
