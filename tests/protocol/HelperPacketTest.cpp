/*
 * Pins the byte layout of the helper's packets by comparing encoded requests and replies with
 * literal bytes and decoding them again. Bytes no encoder would write are then fed to the
 * decoders, to show which are tolerated and which refused. Requests have one fixed size for each
 * kind, while a reply is a six-byte head followed by text up to the packet's end.
 */
#include "protocol/HelperPacket.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace orvanta::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(HelperPacketTest, RenewRequestHasItsExactLittleEndianLayout) {
    Bytes bytes = HelperPacket::encodeRequest(RenewPacket{0x04030201, true, -2, 1.5});
    // Byte 0 is the kind, 1 to 4 the call with its lowest byte first, and 5 the power flag. Bytes
    // 6 to 13 hold -2 in two's complement, FE and then seven FF, and 14 to 21 hold 1.5, whose bits
    // are 0x3FF8000000000000.
    Bytes expected = {1,    0x01, 0x02, 0x03, 0x04, 1, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF,
                      0xFF, 0xFF, 0xFF, 0,    0,    0, 0,    0,    0,    0xF8, 0x3F};
    EXPECT_EQ(bytes, expected);

    auto decoded = HelperPacket::decodeRequest(bytes);
    ASSERT_TRUE(decoded);
    const auto& renew = std::get<RenewPacket>(*decoded);
    EXPECT_EQ(renew.call, 0x04030201u);
    EXPECT_TRUE(renew.onlyOnPower);
    EXPECT_EQ(renew.batteryLimit, -2);
    EXPECT_EQ(renew.remainingSeconds, 1.5);
}

TEST(HelperPacketTest, AnyNonZeroPowerByteMeansTrueAndOddDoublesPassThrough) {
    Bytes bytes = HelperPacket::encodeRequest(
        RenewPacket{7, false, 50, std::numeric_limits<double>::quiet_NaN()});
    for (std::uint8_t power : {0, 1, 2, 0x80, 0xFF}) {
        // The encoder is given a bool, so the other values are patched straight into the packet at
        // the flag's offset.
        bytes[5] = power;
        auto decoded = HelperPacket::decodeRequest(bytes);
        ASSERT_TRUE(decoded);
        const auto& renew = std::get<RenewPacket>(*decoded);
        EXPECT_EQ(renew.onlyOnPower, power != 0) << int(power);
        // validation belongs to the lease, so values it refuses arrive unchanged
        EXPECT_TRUE(std::isnan(renew.remainingSeconds));
    }
}

TEST(HelperPacketTest, ReleaseRequestRoundTrips) {
    Bytes bytes = HelperPacket::encodeRequest(ReleasePacket{0xFFFFFFFF});
    EXPECT_EQ(bytes, (Bytes{2, 0xFF, 0xFF, 0xFF, 0xFF}));
    auto decoded = HelperPacket::decodeRequest(bytes);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(std::get<ReleasePacket>(*decoded).call, 0xFFFFFFFFu);
}

TEST(HelperPacketTest, EveryOtherSizeOrKindIsRefused) {
    Bytes renew = HelperPacket::encodeRequest(RenewPacket{1, false, 20, 20});
    Bytes release = HelperPacket::encodeRequest(ReleasePacket{1});
    // An empty packet has no byte to hold a kind, so size 0 is refused on every pass. Kind 3 marks
    // a reply and is no request at any size.
    for (std::size_t size = 0; size <= 64; ++size) {
        for (std::uint8_t kind : {0, 1, 2, 3, 4, 0xFF}) {
            Bytes packet(size, 0);
            if (size > 0) {
                packet[0] = kind;
            }
            bool expected = (kind == 1 && size == 22) || (kind == 2 && size == 5);
            EXPECT_EQ(HelperPacket::decodeRequest(packet).has_value(), expected)
                << "size " << size << " kind " << int(kind);
        }
    }
    // a release kind at the renew size and the other way round
    renew[0] = 2;
    release[0] = 1;
    EXPECT_FALSE(HelperPacket::decodeRequest(renew));
    EXPECT_FALSE(HelperPacket::decodeRequest(release));
}

TEST(HelperPacketTest, ReplyCarriesItsWordToTheEndOfThePacket) {
    Bytes bytes = HelperPacket::encodeReply(ReplyPacket{9, false, "invalidRequest"});
    // No length is stored for the word: it is whatever follows the kind, the four call bytes and
    // the success byte.
    Bytes expected = {3, 9, 0, 0, 0, 0};
    expected.insert(expected.end(),
                    {'i', 'n', 'v', 'a', 'l', 'i', 'd', 'R', 'e', 'q', 'u', 'e', 's', 't'});
    EXPECT_EQ(bytes, expected);
    auto decoded = HelperPacket::decodeReply(bytes);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->call, 9u);
    EXPECT_FALSE(decoded->success);
    EXPECT_EQ(decoded->word, "invalidRequest");
}

TEST(HelperPacketTest, MalformedRepliesAreRefused) {
    struct Case {
        const char* name;
        Bytes bytes;
    };
    Bytes tooLong = {3, 1, 0, 0, 0, 1};
    // One byte over the limit. The same packet less one byte has to decode, which shows that the
    // refusal below is due to size alone.
    tooLong.resize(HelperPacket::largestReply + 1, 'a');
    Bytes longest = tooLong;
    longest.pop_back();
    ASSERT_TRUE(HelperPacket::decodeReply(longest));
    // The bytes C0 AF spell '/' in two bytes instead of one, E2 82 is the euro sign without its
    // last byte, and ED A0 80 would be U+D800.
    const Case cases[] = {
        {"empty", {}},
        {"short", {3, 1, 0, 0, 0}},
        {"request kind", {1, 1, 0, 0, 0, 1, 'a'}},
        {"success byte 2", {3, 1, 0, 0, 0, 2, 'a'}},
        {"lone continuation byte", {3, 1, 0, 0, 0, 1, 0x80}},
        {"overlong encoding", {3, 1, 0, 0, 0, 1, 0xC0, 0xAF}},
        {"truncated sequence", {3, 1, 0, 0, 0, 1, 0xE2, 0x82}},
        {"surrogate", {3, 1, 0, 0, 0, 1, 0xED, 0xA0, 0x80}},
        {"too long", tooLong},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(HelperPacket::decodeReply(c.bytes)) << c.name;
    }

    // The head alone is the shortest valid reply; the five-byte case above lacks its success byte.
    Bytes empty = {3, 1, 0, 0, 0, 1};
    ASSERT_TRUE(HelperPacket::decodeReply(empty));
    EXPECT_EQ(HelperPacket::decodeReply(empty)->word, "");
    Bytes euro = {3, 1, 0, 0, 0, 1, 0xE2, 0x82, 0xAC};
    ASSERT_TRUE(HelperPacket::decodeReply(euro));
    EXPECT_EQ(HelperPacket::decodeReply(euro)->word, "\xE2\x82\xAC");
}

} // namespace
} // namespace orvanta::test
