// The app's preferences file as the tool reads it back: files of every size that the app
// writes, a key of another writer, and a file that cannot be read.

#include "platform/prefs/PreferencesFile.h"
#include "platform/text/VisibleText.h"
#include "protocol/AppContract.h"
#include "standins/app/AppClock.h"
#include "standins/app/AppDocuments.h"
#include "standins/app/AppState.h"
#include "tests/support/AppStandin.h"
#include "tests/support/FileText.h"

#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

namespace orvanta::test {
namespace {

using nlohmann::json;

/// A letter with 272 combining acute accents: 545 bytes, the longest user-perceived character
/// of a longest lease name (measured). With one accent more, the request URL of 80 of them,
/// percent-encoded, no longer fits into one argument of the opener.
std::string heavyCharacter(std::string letter = "a") {
    std::string character = std::move(letter);
    for (int mark = 0; mark < 272; ++mark) {
        character += "\xCC\x81";
    }
    return character;
}

/// The longest lease name that the tool sends: 80 heavy characters, the first on `first`.
std::string longestName(const std::string& first) {
    std::string name = heavyCharacter(first);
    for (std::size_t character = 1; character < maximumLeaseNameLength; ++character) {
        name += heavyCharacter();
    }
    return name;
}

/// The same length, and the same length as a URL, for any of 256 leases: a CJK ideograph (3
/// bytes, 9 in the URL) with one accent fewer.
std::string longestName(std::size_t lease) {
    const auto ideograph = static_cast<unsigned>(0x4E00 + lease);
    std::string first = {static_cast<char>(0xE0 | (ideograph >> 12)),
                         static_cast<char>(0x80 | ((ideograph >> 6) & 0x3F)),
                         static_cast<char>(0x80 | (ideograph & 0x3F))};
    std::string name = longestName(first);
    name.erase(3, 2);
    return name;
}

TEST(AppPreferencesFile, LeasesWithTheLongestNamesTheToolSendsAreReadBack) {
    AppStandin app;
    ASSERT_TRUE(app.start()) << app.errorOutput();
    std::vector<std::string> ids;
    for (const char* first : {"x", "y"}) {
        const auto acquired =
            app.orvantactl({"lease", "acquire", "--name", longestName(first), "--ttl", "2h"});
        ASSERT_EQ(acquired.status, 0) << acquired.err;
        ids.push_back(acquired.out.substr(0, 36));
    }
    EXPECT_GT(std::filesystem::file_size(app.preferencesPath()), 128u * 1024u)
        << "past 64 KiB, where the file takes offsets of 3 bytes";

    const auto list = app.orvantactl({"lease", "list"});
    EXPECT_EQ(list.status, 0);
    // Two lines of the id, the name and a time left of about two hours.
    std::size_t at = 0;
    for (std::size_t lease = 0; lease < 2; ++lease) {
        const std::string start = ids[lease] + "  " + longestName(lease == 0 ? "x" : "y") + "  1";
        ASSERT_EQ(list.out.compare(at, start.size(), start), 0) << lease;
        at = list.out.find('\n', at);
        ASSERT_NE(at, std::string::npos);
        ++at;
    }
    EXPECT_EQ(at, list.out.size());
    EXPECT_EQ(app.orvantactl({"status"}).out, "Orvanta is active but paused because " +
                                                  longestName("x") + ", " + longestName("y") +
                                                  ".\n");
    // And every request is still answered in time.
    EXPECT_EQ(app.orvantactl({"lease", "release", ids[0]}).out, "Wake lease released.\n");
}

TEST(AppPreferencesFile, TheWorstCaseOfLeasesIsReadBack) {
    // 256 leases, each with the longest name, as the app writes them: its documents, dated by
    // its clock, through its writer. Taking them one request at a time would take a minute.
    AppStandin app;
    int identifiers = 0;
    AppState state([](std::int32_t) { return true; },
                   [&] { return "LEASE-" + std::to_string(++identifiers); });
    AppClock clock{AppClocks{}};
    std::vector<std::string> names;
    for (std::size_t lease = 0; lease < AppState::maximumLeases; ++lease) {
        names.push_back(longestName(lease));
        ASSERT_EQ(names.back().size(), longestName("a").size());
        ASSERT_TRUE(state.apply(LeaseAcquireCommand{names.back(), 7200, std::nullopt}, clock.now())
                        .success);
    }
    const auto document = [](std::string bytes) {
        return PreferenceValue{PreferenceValue::Type::data, std::move(bytes)};
    };
    updatePreferencesFile(
        app.preferencesPath(),
        {{std::string(statusKey),
          document(sessionStatusDocument(clock.dated(state.session()), ::getpid()))},
         {std::string(leasesKey), document(wakeLeasesDocument(clock.dated(state.leases())))}});
    const auto size = std::filesystem::file_size(app.preferencesPath());
    EXPECT_GT(size, 20'000'000u);
    RecordProperty("preferencesFileBytes", std::to_string(size));

    const auto list = app.orvantactl({"lease", "list", "--json"});
    ASSERT_EQ(list.status, 0) << list.err;
    const json leases = json::parse(list.out);
    ASSERT_EQ(leases.size(), names.size());
    for (std::size_t lease = 0; lease < names.size(); ++lease) {
        EXPECT_EQ(leases[lease]["id"], "LEASE-" + std::to_string(lease + 1));
        EXPECT_EQ(leases[lease]["name"], names[lease]);
    }
    std::string reasons;
    for (const auto& name : names) {
        reasons += (reasons.empty() ? "" : ", ") + name;
    }
    EXPECT_EQ(app.orvantactl({"status"}).out,
              "Orvanta is active but paused because " + reasons + ".\n");
}

TEST(AppPreferencesFile, AKeyOfAnotherWriterSurvivesEveryPublish) {
    AppStandin app;
    ASSERT_TRUE(app.start()) << app.errorOutput();
    // Another program adds a key of its own, writing the whole file again as XML.
    updatePreferencesFile(app.preferencesPath(),
                          {{"otherWriter", PreferenceValue{PreferenceValue::Type::string, "kept"}}},
                          PropertyListFormat::xml);
    EXPECT_EQ(app.orvantactl({"start", "--minutes", "5"}).status, 0);
    EXPECT_EQ(app.orvantactl({"stop"}).status, 0);
    const auto values = readPreferencesFile(app.preferencesPath());
    ASSERT_TRUE(values.contains("otherWriter"));
    EXPECT_EQ(values.at("otherWriter").type, PreferenceValue::Type::string);
    EXPECT_EQ(values.at("otherWriter").bytes, "kept");
    EXPECT_FALSE(std::filesystem::exists(unreadablePreferencesCopy(app.preferencesPath())));
}

TEST(AppPreferencesFile, AFileThatCannotBeReadIsKeptAsideAndTheLogSaysSo) {
    AppStandin app;
    ASSERT_TRUE(app.start()) << app.errorOutput();
    const std::string broken = "bplist00 written half";
    std::ofstream(app.preferencesPath(), std::ios::binary | std::ios::trunc) << broken;

    EXPECT_EQ(app.orvantactl({"stop"}).out, "No keep-awake session was active.\n");
    const auto kept = unreadablePreferencesCopy(app.preferencesPath());
    EXPECT_EQ(fileText(kept), broken);
    EXPECT_NE(app.errorOutput().find("orvanta-app: the preferences file could not be read; kept "
                                     "it as " +
                                     visibleText(kept.string()) + " and wrote a new one\n"),
              std::string::npos)
        << app.errorOutput();
    EXPECT_EQ(app.orvantactl({"status"}).out, "Orvanta is running. Normal sleep is allowed.\n");
}

} // namespace
} // namespace orvanta::test
