// The app's end of the URL handler channel driven in-process, with a handler that records the
// URLs it is handed and answers as the test says.

#include "standins/app/UrlHandlerServer.h"

#include "UrlHandlerClient.h"
#include "tests/support/RunLoopUntil.h"
#include "tests/support/TempDir.h"

#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace orvanta {
namespace {

class UrlHandlerServerTest : public ::testing::Test {
protected:
    UrlHandlerServerTest() {
        server.serve([this](std::string_view url, RequesterProcess&) {
            handed.emplace_back(url);
            return answer;
        });
    }

    std::filesystem::path socket() const { return home.path() / "Orvanta" / "url-handler.socket"; }
    int connectClient() { return test::connectUrlClient(socket()); }

    test::TempDir home;
    asio::io_context context;
    UrlHandlerServer server{context, socket()};
    std::vector<std::string> handed;
    UrlAnswer answer = UrlAnswer::handled;
};

TEST_F(UrlHandlerServerTest, ConnectionsBeyondThoseReadAtOnceWaitTheirTurn) {
    std::vector<int> clients;
    const std::size_t count = UrlHandlerServer::maximumConnections + 16;
    for (std::size_t index = 0; index < count; ++index) {
        clients.push_back(connectClient());
    }
    // Sent last to first: the first connections, taken first, are answered only once their
    // frames come, and the rest wait behind them in the listening queue.
    for (std::size_t index = count; index-- > 0;) {
        test::sendUrl(clients[index], "orvanta://show?request=R" + std::to_string(index));
    }
    for (const int client : clients) {
        EXPECT_EQ(test::answerOn(context, client), urlHandledAnswer);
    }
}

TEST_F(UrlHandlerServerTest, AClientThatSendsNothingHoldsNobodyUp) {
    const int silent = connectClient();
    const int client = connectClient();
    test::sendUrl(client, "orvanta://show?request=X");
    EXPECT_EQ(test::answerOn(context, client), urlHandledAnswer);
    ::close(silent);
}

TEST_F(UrlHandlerServerTest, AUrlNotTakenYetHoldsTheLineInOrderUntilResumed) {
    answer = UrlAnswer::notYet;
    const int first = connectClient();
    test::sendUrl(first, "orvanta://show?request=1");
    ASSERT_TRUE(test::runLoopUntil(context, [&] { return !handed.empty(); }));
    const int second = connectClient();
    test::sendUrl(second, "orvanta://show?request=2");
    // The second frame is whole and waits; it is not offered while the first is not taken.
    ASSERT_TRUE(test::runLoopUntil(context, [&] { return handed.size() >= 2; }));
    EXPECT_EQ(handed,
              (std::vector<std::string>{"orvanta://show?request=1", "orvanta://show?request=1"}));

    answer = UrlAnswer::unpublished;
    server.resume();
    EXPECT_EQ(handed.back(), "orvanta://show?request=2");
    EXPECT_EQ(test::answerOn(context, first), urlUnpublishedAnswer);
    EXPECT_EQ(test::answerOn(context, second), urlUnpublishedAnswer);
}

TEST_F(UrlHandlerServerTest, AWordThatAReceiptWasReadIsTakenAheadOfAFullLineOfWaitingUrls) {
    std::vector<std::string> read;
    server.onReceiptRead([&](std::string_view id) { read.emplace_back(id); });
    answer = UrlAnswer::notYet;
    // More URLs wait, whole, than the app reads at once: none of them is being read any more.
    std::vector<int> waiting;
    for (std::size_t index = 0; index < UrlHandlerServer::maximumConnections + 4; ++index) {
        waiting.push_back(connectClient());
        test::sendUrl(waiting.back(), "orvanta://show?request=W" + std::to_string(index));
    }
    ASSERT_TRUE(test::runLoopUntil(context, [&] { return !handed.empty(); }));
    const int telling = connectClient();
    const std::string frame = receiptReadFrame("W0");
    ASSERT_EQ(::send(telling, frame.data(), frame.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(frame.size()));
    EXPECT_EQ(test::answerOn(context, telling), urlHandledAnswer);
    EXPECT_EQ(read, std::vector<std::string>{"W0"});
    for (const std::string& url : handed) {
        EXPECT_EQ(url, "orvanta://show?request=W0") << "the word is no URL to carry out";
    }
    answer = UrlAnswer::handled;
    server.resume();
    for (const int client : waiting) {
        EXPECT_EQ(test::answerOn(context, client), urlHandledAnswer);
    }
}

/// Whether the app has closed `client` without an answer: end of file, nothing before it.
bool closedUnanswered(int client) {
    char byte = 0;
    return ::recv(client, &byte, 1, MSG_DONTWAIT) == 0;
}

TEST(UrlHandlerServerTimeLimit, AWholeUrlWaitingItsTurnIsAnsweredPastTheConnectionsTimeLimit) {
    using namespace std::chrono_literals;
    constexpr auto limit = 200ms;
    test::TempDir home;
    asio::io_context context;
    UrlHandlerServer server{context, home.path() / "Orvanta" / "url-handler.socket", limit};
    std::vector<std::string> handed;
    UrlAnswer answer = UrlAnswer::notYet;
    server.serve([&](std::string_view url, RequesterProcess&) {
        handed.emplace_back(url);
        return answer;
    });
    const int silent = test::connectUrlClient(home.path() / "Orvanta" / "url-handler.socket");
    const int waiting = test::connectUrlClient(home.path() / "Orvanta" / "url-handler.socket");
    test::sendUrl(waiting, "orvanta://show?request=W");
    ASSERT_TRUE(test::runLoopUntil(context, [&] { return !handed.empty(); }));
    // The limit holds for a connection that never sends its URL...
    ASSERT_TRUE(test::runLoopUntil(context, [&] { return closedUnanswered(silent); }));
    // ...and, once a whole URL is in, no more: it waits behind the receipt in place for as long
    // as that takes, here the limit once more after the silent one was dropped.
    context.restart();
    context.run_for(limit);
    answer = UrlAnswer::handled;
    server.resume();
    EXPECT_EQ(test::answerOn(context, waiting), urlHandledAnswer);
    ::close(silent);
}

TEST(UrlHandlerServerEnd, AnAppThatEndsRemovesItsOwnSocketButNotOneThatTookItsPlace) {
    test::TempDir home;
    const auto socket = home.path() / "Orvanta" / "url-handler.socket";
    asio::io_context context;
    const auto serve = [&] {
        auto server = std::make_unique<UrlHandlerServer>(context, socket);
        server->serve([](std::string_view, RequesterProcess&) { return UrlAnswer::handled; });
        return server;
    };
    serve().reset();
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(socket)))
        << "its own socket goes with it";

    auto server = serve();
    // A socket put at the path since, as a newer app puts its own there.
    const auto other = socket.parent_path() / "other.socket";
    const sockaddr_un address = localSocketAddress(other);
    const int bound = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::bind(bound, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    struct stat placed {};
    ASSERT_EQ(::lstat(other.c_str(), &placed), 0);
    ASSERT_EQ(::rename(other.c_str(), socket.c_str()), 0);
    server.reset();
    struct stat left {};
    ASSERT_EQ(::lstat(socket.c_str(), &left), 0) << "the socket that took its place was removed";
    EXPECT_EQ(left.st_ino, placed.st_ino);
    ::close(bound);
}

} // namespace
} // namespace orvanta
