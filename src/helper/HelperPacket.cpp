/*
 * Turns helper requests and replies into byte packets and back. Each packet opens with a kind byte
 * and a four-byte call number, and its numbers are little-endian. The decoders check kind and size
 * before reading any field and answer nullopt for what doesn't fit, so the fixed offsets stay
 * inside the packet. Encoders append fields in the order of those offsets, so both sides must
 * change together.
 */
#include "HelperPacket.h"

#include "platform/LittleEndian.h"

namespace orvanta::HelperPacket {
namespace {

// Each lead byte fixes the sequence length, and each continuation byte adds six bits: E2 82 AC
// gives 0x2, 0x82, then 0x20AC. Empty text is valid.
bool validUtf8(std::span<const std::uint8_t> text) {
    std::size_t i = 0;
    while (i < text.size()) {
        std::uint8_t lead = text[i];
        std::size_t length;
        std::uint32_t code;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
            code = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            code = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            code = lead & 0x07;
        } else {
            return false;
        }
        // Since i is below the size here, the subtraction can't wrap, and a sequence cut short by
        // the end is refused before its missing bytes are read.
        if (text.size() - i < length)
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            if ((text[i + k] & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (text[i + k] & 0x3F);
        }
        constexpr std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        // Refuses overlong forms, surrogates and values past the Unicode range: C0 80 decodes to
        // 0, below the 0x80 a two-byte form must reach.
        if (code < smallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

} // namespace

std::optional<RequestPacket> decodeRequest(std::span<const std::uint8_t> bytes) {
    if (bytes.empty())
        return std::nullopt;
    if (bytes[0] == renewKind && bytes.size() == renewSize) {
        RenewPacket renew;
        renew.call = readLittleEndian<std::uint32_t>(bytes, 1);
        // Any nonzero byte counts as true here, whereas decodeReply refuses a success byte above
        // 1.
        renew.onlyOnPower = readLittleEndian<std::int8_t>(bytes, 5) != 0;
        renew.batteryLimit = readLittleEndian<std::int64_t>(bytes, 6);
        renew.remainingSeconds = readLittleEndian<double>(bytes, 14);
        return renew;
    }
    if (bytes[0] == releaseKind && bytes.size() == releaseSize)
        return ReleasePacket{readLittleEndian<std::uint32_t>(bytes, 1)};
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
    // Six bytes are the kind, the call and the success flag; a reply of just these carries an
    // empty word.
    if (bytes.size() < 6 || bytes.size() > largestReply || bytes[0] != replyKind || bytes[5] > 1)
        return std::nullopt;
    auto word = bytes.subspan(6);
    if (!validUtf8(word))
        return std::nullopt;
    return ReplyPacket{readLittleEndian<std::uint32_t>(bytes, 1), bytes[5] == 1,
                       std::string(word.begin(), word.end())};
}

std::vector<std::uint8_t> encodeReply(const ReplyPacket& reply) {
    std::vector<std::uint8_t> out;
    out.push_back(replyKind);
    appendLittleEndian(out, reply.call);
    out.push_back(reply.success ? 1 : 0);
    out.insert(out.end(), reply.word.begin(), reply.word.end());
    return out;
}

} // namespace orvanta::HelperPacket
