/*
 * Translates the helper's requests and replies between structs and packed bytes. Each packet
 * starts with a kind byte and a four-byte call number; the fields after it sit at fixed offsets,
 * so an encoder and its decoder must change together. The decoders check sizes before they read
 * and return none for a packet they refuse.
 */
#include "HelperPacket.h"

#include "platform/base/LittleEndian.h"
#include "platform/text/DecodeUtf8.h"

namespace orvanta::HelperPacket {
std::optional<RequestPacket> decodeRequest(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) {
        return std::nullopt;
    }
    // The exact size covers every read below: kind at 0, call at 1, flag at 5, limit at 6, seconds
    // from 14 to 21, 22 bytes in all.
    if (bytes[0] == renewKind && bytes.size() == renewSize) {
        RenewPacket renew;
        renew.call = readLittleEndian<std::uint32_t>(bytes, 1);
        // Any nonzero byte counts as true here, though encodeRequest writes only 0 or 1.
        renew.onlyOnPower = readLittleEndian<std::int8_t>(bytes, 5) != 0;
        renew.batteryLimit = readLittleEndian<std::int64_t>(bytes, 6);
        renew.remainingSeconds = readLittleEndian<double>(bytes, 14);
        return renew;
    }
    if (bytes[0] == releaseKind && bytes.size() == releaseSize) {
        return ReleasePacket{readLittleEndian<std::uint32_t>(bytes, 1)};
    }
    return std::nullopt;
}

std::vector<std::uint8_t> encodeRequest(const RequestPacket& request) {
    std::vector<std::uint8_t> out;
    if (const auto* renew = std::get_if<RenewPacket>(&request)) {
        out.push_back(renewKind);
        appendLittleEndian(out, renew->call);
        appendLittleEndian(out, static_cast<std::int8_t>(renew->onlyOnPower ? 1 : 0));
        appendLittleEndian(out, renew->batteryLimit);
        appendLittleEndian(out, renew->remainingSeconds);
    } else {
        out.push_back(releaseKind);
        appendLittleEndian(out, std::get<ReleasePacket>(request).call);
    }
    return out;
}

std::optional<ReplyPacket> decodeReply(std::span<const std::uint8_t> bytes) {
    // The size is tested first because bytes[5] exists only from six bytes up; exactly six is a
    // reply with an empty word.
    if (bytes.size() < 6 || bytes.size() > largestReply || bytes[0] != replyKind || bytes[5] > 1) {
        return std::nullopt;
    }
    auto word = bytes.subspan(6);
    if (!isWellFormedUtf8(
            std::string_view(reinterpret_cast<const char*>(word.data()), word.size()))) {
        return std::nullopt;
    }
    return ReplyPacket{readLittleEndian<std::uint32_t>(bytes, 1), bytes[5] == 1,
                       std::string(word.begin(), word.end())};
}

std::vector<std::uint8_t> encodeReply(const ReplyPacket& reply) {
    // The word is written unchecked; decodeReply accepts it only as valid UTF-8 of at most 64
    // bytes.
    std::vector<std::uint8_t> out;
    out.push_back(replyKind);
    appendLittleEndian(out, reply.call);
    out.push_back(reply.success ? 1 : 0);
    out.insert(out.end(), reply.word.begin(), reply.word.end());
    return out;
}

} // namespace orvanta::HelperPacket
