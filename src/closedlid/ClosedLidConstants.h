#pragma once

#include <string>
#include <string_view>

namespace orvanta::ClosedLidConstants {

/// The service name the helper serves and its launchd job advertises.
inline constexpr std::string_view service = "com.kestrova.orvanta.closedlid-helper";
/// The file name of the helper's launchd property list.
inline constexpr std::string_view plist = "com.kestrova.orvanta.closedlid-helper.plist";
/// The signing team whose certificate the app carries.
inline constexpr std::string_view team = "KESTROVA42";
/// The code identifier of the Orvanta app, the helper's one client.
inline constexpr std::string_view clientIdentifier = "com.kestrova.orvanta";

/// The code-signing requirement a connecting client must meet; the identifier is inserted
/// unchanged.
std::string requirement(std::string_view identifier);

} // namespace orvanta::ClosedLidConstants
