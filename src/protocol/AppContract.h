#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

/// What orvantactl and the Orvanta app must agree on: where the app publishes its records and
/// the values of a request that both sides check. The app stand-in builds on these same
/// constants, so neither side can drift from the other.
namespace orvanta {

/// The app's preferences domain and the keys under which it publishes its JSON documents.
inline constexpr std::string_view bundleIdentifier = "com.kestrova.orvanta";
inline constexpr std::string_view statusKey = "externalSessionStatus";
inline constexpr std::string_view receiptKey = "externalCommandReceipt";
inline constexpr std::string_view leasesKey = "externalWakeLeases";

/// The session profiles, in the order the usage text lists them; matched case-sensitively.
inline constexpr std::array<std::string_view, 4> profiles{"custom", "presentation", "download",
                                                          "work"};

/// The longest session a request may ask for, or extend by; 0 minutes asks for no limit.
inline constexpr std::int64_t maximumSessionMinutes = 1440;

/// A wake lease lasts from one minute to one day, and its name holds 1 to 80 user-perceived
/// characters.
inline constexpr std::int64_t minimumLeaseSeconds = 60;
inline constexpr std::int64_t maximumLeaseSeconds = 86400;
inline constexpr std::size_t maximumLeaseNameLength = 80;

} // namespace orvanta
