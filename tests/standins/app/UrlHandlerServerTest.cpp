// The app's end of the URL handler channel driven in-process, with a handler that records the
// URLs it is handed and answers as the test says.

#include "standins/app/UrlHandlerServer.h"

#include "UrlHandlerClient.h"
#include "tests/support/RunLoopUntil.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <string>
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

} // namespace
} // namespace orvanta
