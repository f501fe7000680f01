#pragma once

/// The field names of the JSON documents the app publishes under the keys of AppContract.h and
/// orvantactl reads back: the session status, the wake leases (an array of these objects) and
/// the receipt of a request. Plain literals, as the JSON libraries on both sides take them.
namespace orvanta {

namespace StatusField {
inline constexpr const char* processIdentifier = "processIdentifier";
inline constexpr const char* active = "active";
inline constexpr const char* preventingSleep = "preventingSleep";
inline constexpr const char* automatic = "automatic";
inline constexpr const char* keepDisplayOn = "keepDisplayOn";
inline constexpr const char* profile = "profile";
inline constexpr const char* startedAt = "startedAt";
inline constexpr const char* deadline = "deadline";
inline constexpr const char* reasons = "reasons";
inline constexpr const char* pauseReason = "pauseReason";
} // namespace StatusField

namespace LeaseField {
inline constexpr const char* id = "id";
inline constexpr const char* name = "name";
inline constexpr const char* createdAt = "createdAt";
inline constexpr const char* expiresAt = "expiresAt";
inline constexpr const char* ownerProcessIdentifier = "ownerProcessIdentifier";
} // namespace LeaseField

namespace ReceiptField {
inline constexpr const char* requestID = "requestID";
inline constexpr const char* success = "success";
inline constexpr const char* message = "message";
inline constexpr const char* value = "value";
} // namespace ReceiptField

} // namespace orvanta
