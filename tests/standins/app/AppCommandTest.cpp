/*
 * Checks how a request's host and query items are turned into a typed command or refused. Accepted
 * requests come back as a variant that the tests open with std::get, so a wrong alternative throws
 * and fails the test. Refused ones go through a helper that turns the thrown rejection into its
 * text, which is then compared with the expected message. Those messages are mostly built with the
 * same receipt helpers as the expectations, so the last test pins some literal wording. The tests
 * share no state and can run in any order.
 */
#include "standins/app/AppCommand.h"

#include "standins/app/ReceiptMessages.h"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

// Keeps the order and any duplicates of the given pairs, so repeated items reach the parser as
// written. A null value makes an item without a value, which differs from an empty one:
// {"minutes", nullptr} gives nullopt, while {"minutes", ""} gives an empty string.
std::vector<QueryItem> items(std::initializer_list<std::pair<const char*, const char*>> pairs) {
    std::vector<QueryItem> result;
    for (const auto& [name, value] : pairs) {
        // The text is copied here, so a pointer from a temporary such as std::string(81,
        // 'n').c_str() only has to live until the call returns.
        result.push_back({name, value ? std::optional<std::string>(value) : std::nullopt});
    }
    return result;
}

// Gives "(accepted)" when nothing is thrown, so a bad request that slips through shows up as a
// mismatch with the expected message. An exception of another type is not caught and fails the
// test.
std::string rejection(std::string_view host, const std::vector<QueryItem>& given) {
    try {
        commandFromRequest(host, given);
    } catch (const RequestRejected& rejected) {
        return rejected.what();
    }
    return "(accepted)";
}

// Minutes are read as decimal with leading zeros and a plus sign allowed, so "030" is 30 and not
// octal 24. Without a profile the session is "custom". The presentation profile turns the display
// on by itself, but an explicit "off" wins over it. The last row shows that the order of the items
// does not matter.
TEST(AppCommand, StartTakesMinutesAsTheToolSendsThemAndOptionalSettings) {
    const struct {
        std::vector<QueryItem> given;
        long long minutes;
        const char* profile;
        bool display;
    } cases[] = {
        {items({{"minutes", "0"}}), 0, "custom", false},
        {items({{"minutes", "030"}}), 30, "custom", false},
        {items({{"minutes", "+30"}}), 30, "custom", false},
        {items({{"minutes", "1440"}, {"profile", "work"}, {"display", "on"}}), 1440, "work", true},
        {items({{"minutes", "5"}, {"profile", "presentation"}}), 5, "presentation", true},
        {items({{"minutes", "5"}, {"profile", "presentation"}, {"display", "off"}}), 5,
         "presentation", false},
        {items({{"display", "on"}, {"minutes", "1"}}), 1, "custom", true},
    };
    for (const auto& testCase : cases) {
        const auto command = std::get<StartCommand>(commandFromRequest("start", testCase.given));
        EXPECT_EQ(command.minutes, testCase.minutes);
        EXPECT_EQ(command.profile, testCase.profile);
        EXPECT_EQ(command.keepDisplayOn, testCase.display);
    }
}

// The name limit is 80 characters and not 80 bytes: the accented name is 80 times 3, or 240 bytes,
// and still passes. The ttl values 60 and 86400 are the ends of the accepted range, as 59 and
// 86401 are refused in the table further down.
TEST(AppCommand, LeaseAcquireCountsNameCharactersAndChecksTtlAndPid) {
    const std::string eighty(80, 'n');
    // "e" with a combining acute accent is one character of three bytes.
    std::string accented;
    for (int i = 0; i < 80; ++i) {
        accented += "e\xcc\x81";
    }
    for (const auto& name : {std::string("n"), eighty, accented}) {
        const auto command = std::get<LeaseAcquireCommand>(commandFromRequest(
            "lease-acquire", items({{"name", name.c_str()}, {"ttl", "60"}, {"pid", "42"}})));
        EXPECT_EQ(command.name, name);
        EXPECT_EQ(command.ttlSeconds, 60);
        EXPECT_EQ(command.ownerProcessIdentifier, 42);
    }
    const auto withoutOwner = std::get<LeaseAcquireCommand>(
        commandFromRequest("lease-acquire", items({{"name", "x"}, {"ttl", "86400"}})));
    // The owner is optional, and leaving out pid must give an empty value rather than a number
    // such as 0.
    EXPECT_FALSE(withoutOwner.ownerProcessIdentifier);
}

TEST(AppCommand, OtherHostsTakeTheirOwnItems) {
    EXPECT_EQ(
        std::get<ExtendCommand>(commandFromRequest("extend", items({{"minutes", "030"}}))).minutes,
        30);
    // An empty id passes the parser. Whether a lease has that id is only found out when the
    // command is carried out.
    EXPECT_EQ(
        std::get<LeaseReleaseCommand>(commandFromRequest("lease-release", items({{"id", ""}}))).id,
        "");
    EXPECT_TRUE(std::holds_alternative<StopCommand>(commandFromRequest("stop", {})));
    EXPECT_TRUE(std::holds_alternative<ToggleCommand>(commandFromRequest("toggle", {})));
    EXPECT_TRUE(std::holds_alternative<ShowCommand>(commandFromRequest("show", {})));
}

// Hosts and profiles are matched with their case, so "START" and "Work" are refused. An absent
// item and a bad one get different messages: no minutes at all is a missing item, while minutes
// without a value is a bad number. Zero minutes are refused for extend although start takes them.
// The pid 2147483648 is one above the largest signed 32-bit number, and the twenty-digit minutes
// do not fit in 64 bits, so overflow must be refused and not wrap round.
TEST(AppCommand, RefusesEveryBadRequestWithItsOwnMessage) {
    const std::string start(receipt::badMinutesStart);
    const std::string extend(receipt::badMinutesExtend);
    const std::string name(receipt::badName);
    const std::string ttl(receipt::badTtl);
    const std::string pid(receipt::badPid);
    const struct {
        const char* host;
        std::vector<QueryItem> given;
        std::string message;
    } cases[] = {
        {"START", {}, receipt::unknownRequest("START")},
        {"frob\n\x01", {}, receipt::unknownRequest("frob??")},
        {"start", {}, receipt::missingItem("minutes")},
        {"start", items({{"minutes", "-1"}}), start},
        {"start", items({{"minutes", "1441"}}), start},
        {"start", items({{"minutes", "1.5"}}), start},
        {"start", items({{"minutes", " 5"}}), start},
        {"start", items({{"minutes", ""}}), start},
        {"start", items({{"minutes", nullptr}}), start},
        {"start", items({{"minutes", "99999999999999999999"}}), start},
        {"start", items({{"minutes", "5"}, {"profile", "Work"}}), std::string(receipt::badProfile)},
        {"start", items({{"minutes", "5"}, {"display", "yes"}}), std::string(receipt::badDisplay)},
        {"start", items({{"minutes", "5"}, {"minutes", "6"}}), receipt::repeatedItem("minutes")},
        {"start", items({{"minutes", "5"}, {"colour", "red"}}), receipt::unknownItem("colour")},
        {"stop", items({{"minutes", "5"}}), receipt::unknownItem("minutes")},
        {"toggle", items({{"x", nullptr}}), receipt::unknownItem("x")},
        {"show", items({{"x", "1"}}), receipt::unknownItem("x")},
        {"extend", {}, receipt::missingItem("minutes")},
        {"extend", items({{"minutes", "0"}}), extend},
        {"extend", items({{"minutes", "1441"}}), extend},
        {"lease-acquire", items({{"ttl", "60"}}), receipt::missingItem("name")},
        {"lease-acquire", items({{"name", "x"}}), receipt::missingItem("ttl")},
        {"lease-acquire", items({{"name", ""}, {"ttl", "60"}}), name},
        {"lease-acquire", items({{"name", std::string(81, 'n').c_str()}, {"ttl", "60"}}), name},
        {"lease-acquire", items({{"name", "\xff"}, {"ttl", "60"}}), name},
        {"lease-acquire", items({{"name", "x"}, {"ttl", "59"}}), ttl},
        {"lease-acquire", items({{"name", "x"}, {"ttl", "86401"}}), ttl},
        {"lease-acquire", items({{"name", "x"}, {"ttl", "1h"}}), ttl},
        {"lease-acquire", items({{"name", "x"}, {"ttl", "60"}, {"pid", "0"}}), pid},
        {"lease-acquire", items({{"name", "x"}, {"ttl", "60"}, {"pid", "2147483648"}}), pid},
        {"lease-acquire", items({{"name", "x"}, {"ttl", "60"}, {"pid", "me"}}), pid},
        {"lease-release", {}, receipt::missingItem("id")},
        {"lease-release", items({{"id", "a"}, {"id", "b"}}), receipt::repeatedItem("id")},
    };
    for (const auto& testCase : cases) {
        // All rows fail on the same line below, so the trace is what tells which request went
        // wrong.
        SCOPED_TRACE(std::string(testCase.host) + " / " + testCase.message);
        EXPECT_EQ(rejection(testCase.host, testCase.given), testCase.message);
    }
}

TEST(AppCommand, MessagesQuoteOutsideTextOnOneShortLine) {
    EXPECT_EQ(receipt::unknownItem(std::string(50, 'z')),
              "Unknown item: " + std::string(40, 'z') + "....");
    EXPECT_EQ(receipt::unknownRequest("a\r\nb\xc3\xa9"), "Unknown request: a??b??.");
}

} // namespace
} // namespace orvanta
