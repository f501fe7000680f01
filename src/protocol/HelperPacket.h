#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace orvanta {

/// The packets of the helper's socket: one message per packet, integers little-endian,
/// doubles IEEE-754 binary64. `call` is chosen by the client and echoed in the reply.
struct RenewPacket {
    std::uint32_t call = 0;
    bool onlyOnPower = false;
    std::int64_t batteryLimit = 0;
    double remainingSeconds = 0;
};

struct ReleasePacket {
    std::uint32_t call = 0;
};

struct ReplyPacket {
    std::uint32_t call = 0;
    bool success = false;
    std::string word;
};

using RequestPacket = std::variant<RenewPacket, ReleasePacket>;

namespace HelperPacket {

inline constexpr std::uint8_t renewKind = 1;
inline constexpr std::uint8_t releaseKind = 2;
inline constexpr std::uint8_t replyKind = 3;
inline constexpr std::size_t renewSize = 22;
inline constexpr std::size_t releaseSize = 5;
/// No request is longer; a receiver reading into a buffer one byte larger sees oversized ones.
inline constexpr std::size_t largestRequest = renewSize;
/// Reply words are short; anything longer than this is not a reply of ours.
inline constexpr std::size_t largestReply = 6 + 64;

/// The request in `bytes`, or none when its size or kind is not exactly one of ours.
std::optional<RequestPacket> decodeRequest(std::span<const std::uint8_t> bytes);
std::vector<std::uint8_t> encodeRequest(const RequestPacket& request);

/// The reply in `bytes`, or none unless it has the reply kind, a success byte of 0 or 1 and a
/// word of valid UTF-8 no longer than largestReply allows.
std::optional<ReplyPacket> decodeReply(std::span<const std::uint8_t> bytes);
std::vector<std::uint8_t> encodeReply(const ReplyPacket& reply);

} // namespace HelperPacket
} // namespace orvanta
