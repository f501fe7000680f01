#pragma once

#include <string>
#include <string_view>

/// The helper's constants that only the helper needs. The service name and the client's
/// identifier, which the app must know as well, are in protocol/HelperService.h.
namespace orvanta::ClosedLidConstants {

/// The file name of the helper's launchd property list.
inline constexpr std::string_view plist = "com.kestrova.orvanta.closedlid-helper.plist";
/// The signing team whose certificate the app carries.
inline constexpr std::string_view team = "KESTROVA42";

/// The code-signing requirement a connecting client must meet; the identifier is inserted
/// unchanged.
std::string requirement(std::string_view identifier);

} // namespace orvanta::ClosedLidConstants
