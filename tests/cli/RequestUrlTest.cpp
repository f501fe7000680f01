#include "cli/RequestUrl.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace orvanta {
namespace {

TEST(PercentEncode, LeavesOnlyUnreservedCharactersAsTheyAre) {
    EXPECT_EQ(percentEncode("AZaz09-._~"), "AZaz09-._~");
    EXPECT_EQ(percentEncode("a b&c=d+e%f/g?h#i"), "a%20b%26c%3Dd%2Be%25f%2Fg%3Fh%23i");
    EXPECT_EQ(percentEncode("\xC3\xA9\xFF"), "%C3%A9%FF");
    // The explicit length 3 keeps the embedded null byte; the bare literal would end after "a".
    EXPECT_EQ(percentEncode(std::string("a\0b", 3)), "a%00b");
    EXPECT_EQ(percentEncode(""), "");
}

TEST(RequestUrl, PutsTheRequestItemFirstAndKeepsTheCallersOrder) {
    const std::string id = "0F0E0D0C-0B0A-4908-8706-050403020100";
    EXPECT_EQ(requestUrl("extend", id, {{"minutes", "30"}}),
              "orvanta://extend?request=" + id + "&minutes=30");
    EXPECT_EQ(requestUrl("stop", id, {}), "orvanta://stop?request=" + id);
    EXPECT_EQ(requestUrl("lease-acquire", id, {{"name", "my build & test"}, {"ttl", "60"}}),
              "orvanta://lease-acquire?request=" + id + "&name=my%20build%20%26%20test&ttl=60");
    EXPECT_EQ(requestUrl("lease-release", id, {{"id", ""}}),
              "orvanta://lease-release?request=" + id + "&id=");
}

TEST(RequestUrl, WritesAnItemWithoutAValueAsItsNameAlone) {
    EXPECT_EQ(requestUrl("lease-release", "ID", {{"id", std::nullopt}, {"x", "1"}}),
              "orvanta://lease-release?request=ID&id&x=1");
}

TEST(RequestUrl, SendsIllFormedUtf8AsReplacementCharacters) {
    // \x80 is a continuation byte with no lead, so it becomes one U+FFFD, written %EF%BF%BD.
    // \xE2\x82 begins a three-byte sequence that "z" cuts short, and those two bytes together give
    // just one more. The well-formed C3 A9 is kept.
    EXPECT_EQ(requestUrl("lease-acquire", "ID", {{"name", "a\x80\xE2\x82z\xC3\xA9"}}),
              "orvanta://lease-acquire?request=ID&name=a%EF%BF%BD%EF%BF%BDz%C3%A9");
    EXPECT_EQ(requestUrl("lease-acquire", "ID", {{"n\xFF", "\xF0\x9F\x98\x80"}}),
              "orvanta://lease-acquire?request=ID&n%EF%BF%BD=%F0%9F%98%80");
}

TEST(RequestUrl, RefusesHostsThatCannotFormAUrl) {
    // Names and values are escaped, but a host is not: a space, a delimiter or a non-ASCII byte
    // gives nullopt.
    for (std::string host : {"", "a b", "a/b", "a?b", "a@b", "\xC3\xA9"}) {
        EXPECT_EQ(requestUrl(host, "ID", {}), std::nullopt) << host;
    }
}

TEST(AppURL, FindsTheEnclosingBundleByItsExtensionOnly) {
    struct Case {
        std::optional<std::string> argument;
        std::optional<std::string> bundle;
    };
    // The path is normalised before the search: in the third row "//" and "/./" collapse and
    // "X/.." drops out. The extension is case-sensitive, so Orvanta.App does not count, and a
    // program lying directly in the bundle, not two folders down, gives nullopt.
    for (const Case& entry : std::vector<Case>{
             {"/Applications/Orvanta.app/Contents/MacOS/orvantactl", "/Applications/Orvanta.app"},
             {"/Applications/Orvanta.app/Contents/Helpers/orvantactl", "/Applications/Orvanta.app"},
             {"/Applications//Orvanta.app/./Contents/X/../MacOS/orvantactl",
              "/Applications/Orvanta.app"},
             {"/Applications/Orvanta.App/Contents/MacOS/orvantactl", std::nullopt},
             {"/usr/local/bin/orvantactl", std::nullopt},
             {"/Orvanta.app/orvantactl", std::nullopt},
             {"orvantactl", std::nullopt},
             {"", std::nullopt},
             {std::nullopt, std::nullopt},
         }) {
        EXPECT_EQ(appURL(entry.argument), entry.bundle) << entry.argument.value_or("(none)");
    }
}

TEST(AppURL, TakesARelativePathAgainstTheCurrentFolder) {
    std::string current = std::filesystem::current_path().string();
    EXPECT_EQ(appURL("Tool.app/Contents/MacOS/orvantactl"),
              std::filesystem::path(current) / "Tool.app");
}

} // namespace
} // namespace orvanta
