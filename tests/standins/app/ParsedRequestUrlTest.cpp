/*
 * Checks how a request URL is split into host, request identifier and remaining items, and which
 * problem is reported when it cannot be used. The identifier and the problem are separate results:
 * a bad URL may still yield its identifier, so that a refusal can be matched to its request. The
 * expected problems come from the same receipt texts that the app uses, so rewording those does
 * not break the cases.
 */
#include "standins/app/ParsedRequestUrl.h"

#include "standins/app/ReceiptMessages.h"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

using Items = std::vector<std::pair<std::string, std::optional<std::string>>>;

// Turns the items into plain pairs, which compare with ==, and keeps their order. A missing value
// stays nullopt, distinct from an empty string.
Items itemsOf(const ParsedRequestUrl& request) {
    Items items;
    for (const auto& item : request.items) {
        items.emplace_back(item.name, item.value);
    }
    return items;
}

TEST(ParsedRequestUrl, ReadsHostIdentifierAndDecodedItemsInOrder) {
    const auto request = parseRequestUrl(
        "orvanta://lease-acquire?request=0C4E-A&name=a%20b%26c%3D%C3%A9+x&ttl=%2B60&pid#frag");
    // The problem is dereferenced only if the expectation fails, which is when there is one.
    EXPECT_FALSE(request.problem) << *request.problem;
    EXPECT_EQ(request.requestID, "0C4E-A");
    EXPECT_EQ(request.host, "lease-acquire");
    // Escapes are decoded after the split, so %26 and %3D become part of the name's value and do
    // not start a new item. A bare plus stays a plus, pid without an equals sign has no value, and
    // neither request nor the fragment is listed.
    EXPECT_EQ(itemsOf(request),
              (Items{{"name", "a b&c=é+x"}, {"ttl", "+60"}, {"pid", std::nullopt}}));
}

TEST(ParsedRequestUrl, AcceptsTheFormsThatOpenersProduce) {
    for (const char* url : {"orvanta://stop?request=X", "ORVANTA://stop?request=X",
                            "orvanta://stop/?request=X", "orvanta://stop?&request=X&&"}) {
        SCOPED_TRACE(url);
        const auto request = parseRequestUrl(url);
        EXPECT_FALSE(request.problem);
        EXPECT_EQ(request.requestID, "X");
        EXPECT_EQ(request.host, "stop");
        EXPECT_TRUE(request.items.empty());
    }
}

// A repeated request keeps the first identifier, R1. One that is empty, has no value, decodes to a
// line feed inside, or runs to 129 characters counts as missing. A URL without any query is
// malformed, while a query that lacks request is a missing item.
TEST(ParsedRequestUrl, ReportsWhatIsWrongAndKeepsTheIdentifierWhereItCan) {
    const std::string malformed(receipt::malformedUrl);
    const std::string notOurs(receipt::notOrvantaUrl);
    const struct {
        std::string url;
        std::optional<std::string> id;
        std::string problem;
    } cases[] = {
        {"http://start?request=R1", "R1", notOurs},
        {"orvanta:start?request=R1", "R1", malformed},
        {"orvanta://?request=R1", "R1", malformed},
        {"orvanta://start/more?request=R1", "R1", malformed},
        {"orvanta://user@start?request=R1", "R1", malformed},
        {"orvanta://start:80?request=R1", "R1", malformed},
        {"orvanta://start?request=R1&minutes=%zz", "R1", malformed},
        {"orvanta://start?request=R1&minutes=%4", "R1", malformed},
        {"orvanta://start?request=R1&request=R2", "R1", receipt::repeatedItem("request")},
        {"orvanta://start?minutes=5", std::nullopt, receipt::missingItem("request")},
        {"orvanta://start", std::nullopt, malformed},
        {"orvanta://start?request=", std::nullopt, receipt::missingItem("request")},
        {"orvanta://start?request", std::nullopt, receipt::missingItem("request")},
        {"orvanta://start?request=a%0Ab", std::nullopt, receipt::missingItem("request")},
        {"orvanta://start?request=" + std::string(129, 'A'), std::nullopt,
         receipt::missingItem("request")},
        {"", std::nullopt, notOurs},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.url);
        const auto request = parseRequestUrl(testCase.url);
        EXPECT_EQ(request.requestID, testCase.id);
        // An absent problem never equals a string, so a URL accepted by mistake fails here too.
        EXPECT_EQ(request.problem, testCase.problem);
    }
}

TEST(ParsedRequestUrl, LongestUsableIdentifierIsKept) {
    const std::string id(maximumRequestIDLength, 'F');
    EXPECT_EQ(parseRequestUrl("orvanta://show?request=" + id).requestID, id);
}

} // namespace
} // namespace orvanta
