#pragma once

#include <string>
#include <string_view>

/// The Orvanta app's code identifier as a literal, for the identity note that its executable
/// carries (the note is assembled from literals); `ClosedLidConstants::clientIdentifier` is the
/// same text for everyone else.
#define ORVANTA_CLIENT_IDENTIFIER "com.kestrova.orvanta"

/// Where the closed-lid helper is reached and whom it serves: the helper listens there and
/// admits that client, the app connects there and carries that identity. The rest of the
/// helper's constants, which only the helper needs, are in closedlid/ClosedLidConstants.h.
namespace orvanta::ClosedLidConstants {

/// The service name the helper serves and its launchd job advertises.
inline constexpr std::string_view service = "com.kestrova.orvanta.closedlid-helper";
/// The code identifier of the Orvanta app, the helper's one client.
inline constexpr std::string_view clientIdentifier = ORVANTA_CLIENT_IDENTIFIER;
/// The folder of the helper's socket, which the helper makes when it is missing.
inline constexpr std::string_view socketFolder = "/run/orvanta";

/// The helper's socket: the service name in the socket folder.
inline std::string socketPath() {
    return std::string(socketFolder) + "/" + std::string(service);
}

} // namespace orvanta::ClosedLidConstants
