/*
 * Drives the client against a fake helper on a socket in a temporary folder, and checks the exact
 * bytes exchanged and when the connection ends. A test calls renew(), which connects if there is
 * no connection, then accepts the client on the fake's side before reading packets or replying.
 * Replies reach the callback either through readReplies(), called by hand once waitReadable()
 * returns, or through the io_context when the loop runs. A descriptor of -1 shows that the client
 * has no connection.
 */
#include "standins/app/ClosedLidHelperClient.h"

#include "tests/support/FakeHelperSocket.h"
#include "tests/support/Patience.h"
#include "tests/support/RunLoopUntil.h"
#include "tests/support/TempDir.h"

#include <bit>
#include <cstring>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

namespace orvanta {
namespace {

using test::FakeHelperSocket;

// The result is built byte by byte, so zeros inside a packet are kept; a C string literal passed
// to std::string would end at the first one.
std::string bytes(std::initializer_list<int> values) {
    std::string result;
    for (const int value : values) {
        result += static_cast<char>(value);
    }
    return result;
}

// ASSERT_EQ needs a function returning void, and a failure here leaves this helper but not the
// test that called it.
void waitReadable(int descriptor) {
    pollfd watched{descriptor, POLLIN, 0};
    ASSERT_EQ(::poll(&watched, 1, static_cast<int>(test::patient(std::chrono::seconds(5)).count())),
              1);
}

TEST(ClosedLidHelperClient, SendsRenewalsAndReleasesInTheHelpersWireFormat) {
    asio::io_context context;
    test::TempDir folder;
    const std::string path = (folder.path() / "helper").string();
    FakeHelperSocket helper(path);
    std::vector<std::tuple<std::uint32_t, bool, std::string>> replies;
    ClosedLidHelperClient client(context, path,
                                 [&](std::uint32_t call, bool success, const std::string& word) {
                                     replies.emplace_back(call, success, word);
                                 });

    ASSERT_TRUE(client.renew());
    ASSERT_TRUE(helper.acceptClient());
    // Byte 0 is the kind, 1 for a renewal, and bytes 1 to 4 are the call number, lowest byte
    // first. With the eight bytes of the double appended below, the packet has 14 + 8 = 22 bytes.
    std::string renewal = bytes({1, 1, 0, 0, 0, 0, 20, 0, 0, 0, 0, 0, 0, 0});
    const auto seconds = std::bit_cast<std::uint64_t>(20.0);
    // Shifting writes the double's bits lowest byte first whatever the byte order of the machine
    // running the test.
    for (int byte = 0; byte < 8; ++byte) {
        renewal += static_cast<char>((seconds >> (8 * byte)) & 0xff);
    }
    ASSERT_EQ(renewal.size(), 22u);
    EXPECT_EQ(helper.nextPacket(), renewal);

    ASSERT_TRUE(helper.reply(bytes({3, 1, 0, 0, 0, 1}) + "active"));
    // Four different bytes prove the order in which the call number is read: 04 03 02 01 must
    // become 0x01020304. The byte after them is the success flag, and the rest is the word, with
    // no length or terminator.
    ASSERT_TRUE(helper.reply(bytes({3, 0x04, 0x03, 0x02, 0x01, 0}) + "onBattery"));
    waitReadable(client.descriptor());
    client.readReplies();
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[0], std::make_tuple(1u, true, std::string("active")));
    EXPECT_EQ(replies[1], std::make_tuple(0x01020304u, false, std::string("onBattery")));

    client.release();
    // A release is kind 2 and a call number alone. It takes number 2 because renewals and releases
    // draw on one count.
    EXPECT_EQ(helper.nextPacket(), bytes({2, 2, 0, 0, 0}));
    EXPECT_EQ(helper.asked(), (std::vector<std::string>{renewal, bytes({2, 2, 0, 0, 0})}));
}

TEST(ClosedLidHelperClient, AMissingOrVanishedHelperIsTriedAgainAtTheNextRenewal) {
    asio::io_context context;
    test::TempDir folder;
    const std::string path = (folder.path() / "helper").string();
    ClosedLidHelperClient client(context, path);
    // No socket exists at the path yet, so connecting fails; the client must stay usable for the
    // renewal further down.
    EXPECT_FALSE(client.renew());
    EXPECT_EQ(client.descriptor(), -1);
    client.release(); // nothing to release, and nothing happens

    FakeHelperSocket helper(path);
    ASSERT_TRUE(client.renew());
    ASSERT_TRUE(helper.acceptClient());
    EXPECT_EQ(helper.nextPacket().size(), 22u);

    // The helper ends the connection: the client notices and connects afresh.
    helper.dropClient();
    // A closed peer also makes the descriptor readable, so the same wait serves for the end of the
    // connection; readReplies() then finds it and closes.
    waitReadable(client.descriptor());
    client.readReplies();
    EXPECT_EQ(client.descriptor(), -1);
    ASSERT_TRUE(client.renew());
    ASSERT_TRUE(helper.acceptClient());
    // Index 1 is the lowest byte of the call number. It is 2 although renew() has been called
    // three times: the renewal that found no helper used no number, nor did the release without a
    // connection.
    EXPECT_EQ(helper.nextPacket()[1], 2) << "calls keep counting across connections";
}

TEST(ClosedLidHelperClient, RepliesAreReadOnTheEventLoopAsTheyCome) {
    asio::io_context context;
    test::TempDir folder;
    const std::string path = (folder.path() / "helper").string();
    FakeHelperSocket helper(path);
    std::vector<std::string> words;
    ClosedLidHelperClient client(context, path, [&](std::uint32_t, bool, const std::string& word) {
        words.push_back(word);
    });
    ASSERT_TRUE(client.renew());
    ASSERT_TRUE(helper.acceptClient());
    helper.nextPacket();
    ASSERT_TRUE(helper.reply(bytes({3, 1, 0, 0, 0, 1}) + "active"));
    // Nothing here calls readReplies(): the client has to be waiting on the context itself for the
    // word to arrive.
    test::runLoopUntil(context, [&] { return !words.empty(); });
    EXPECT_EQ(words, std::vector<std::string>{"active"});

    // The helper ends the connection: the loop notices without being asked.
    helper.dropClient();
    test::runLoopUntil(context, [&] { return client.descriptor() < 0; });
    EXPECT_EQ(client.descriptor(), -1);
}

TEST(ClosedLidHelperClient, AMalformedReplyEndsTheConnection) {
    asio::io_context context;
    test::TempDir folder;
    const std::string path = (folder.path() / "helper").string();
    FakeHelperSocket helper(path);
    int replies = 0;
    ClosedLidHelperClient client(context, path,
                                 [&](std::uint32_t, bool, const std::string&) { ++replies; });
    ASSERT_TRUE(client.renew());
    ASSERT_TRUE(helper.acceptClient());
    helper.nextPacket();
    // The kind is 9 where a reply has 3, while the call number and success byte are well formed,
    // so the kind alone must get it refused.
    ASSERT_TRUE(helper.reply(bytes({9, 1, 0, 0, 0, 1})));
    waitReadable(client.descriptor());
    client.readReplies();
    EXPECT_EQ(replies, 0);
    EXPECT_EQ(client.descriptor(), -1);
}

TEST(ClosedLidHelperClient, AReleaseTheHelperCannotTakeNowEndsTheConnectionInstead) {
    test::TempDir folder;
    const std::string path = (folder.path() / "helper").string();
    // Accepted and then not read from, like a helper stuck behind a slow power command.
    FakeHelperSocket helper(path);
    asio::io_context context;
    ClosedLidHelperClient client(context, path);
    ASSERT_TRUE(client.renew());
    ASSERT_TRUE(helper.acceptClient());
    std::size_t renewals = 1;
    // Renewals pile up unread until the socket takes no more and renew() returns false. The bound
    // keeps the loop finite if that never happens, and the assertion on it below then fails the
    // test.
    while (client.renew() && renewals < 100000) {
        ++renewals;
    }
    // A renewal that cannot go now is skipped, and the connection stays for the next one.
    ASSERT_GE(client.descriptor(), 0);
    ASSERT_LT(renewals, 100000u);

    client.release();
    EXPECT_EQ(client.descriptor(), -1);
    // Each renewal that reported success must arrive whole, as 22 bytes, and the refused one must
    // leave nothing behind. The final 0 is the end of the connection, which reaches the helper in
    // place of the release packet.
    std::vector<ssize_t> expected(renewals, 22);
    expected.push_back(0);
    EXPECT_EQ(helper.drain(), expected);
}

} // namespace
} // namespace orvanta
