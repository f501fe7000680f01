/*
 * Checks the one-line reason shown for a sleep lock, built from a session's profile or from the
 * names of its leases. Names are escaped first, then fitted into a byte limit, and whatever does
 * not fit is cut with dots or counted as "and N more". The cases work with a limit of 200 bytes,
 * and many sit close to it, so a change to the fixed wording shifts the expected cuts.
 */
#include "standins/app/SleepLockPurpose.h"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

// Leaves automatic and reasons at their defaults, which makes the purpose name the profile.
SessionView manual(const std::string& profile) {
    SessionView view;
    view.active = true;
    view.profile = profile;
    return view;
}

// The profile is filled in as well, yet no expected reason mentions it: for an automatic session
// the lease names take its place.
SessionView leases(std::vector<std::string> names) {
    SessionView view;
    view.active = true;
    view.automatic = true;
    view.profile = "custom";
    view.reasons = std::move(names);
    return view;
}

/// One user-perceived character of 81 bytes: "e" and forty combining acute accents.
std::string heavyCluster() {
    // Each accent is two bytes in UTF-8, so the size is 1 + 40 * 2 = 81.
    std::string cluster = "e";
    for (int mark = 0; mark < 40; ++mark) {
        cluster += "\xCC\x81";
    }
    return cluster;
}

TEST(SleepLockPurpose, NamesTheProfileOrTheLeases) {
    const std::string thirty(30, 'n');
    const struct {
        SessionView session;
        std::string reason;
    } cases[] = {
        {manual("work"), "Keep-awake session, work profile"},
        {leases({"backup"}), "Wake lease: backup"},
        {leases({"backup", "nightly build"}), "Wake leases: backup, nightly build"},
        // Whole names while they fit, then how many more there are.
        {leases(std::vector<std::string>(8, thirty)), "Wake leases: " + thirty + ", " + thirty +
                                                          ", " + thirty + ", " + thirty + ", " +
                                                          thirty + ", and 3 more"},
        {leases({std::string(250, 'x'), "b", "c"}),
         "Wake leases: " + std::string(200 - 13 - 3 - 12, 'x') + "..., and 2 more"},
    };
    // Eight names of 30 bytes: five take 13 + 5 * 30 + 4 * 2 = 171 bytes, and 183 with ", and 3
    // more"; a sixth would reach 203 before any count. In the last case the heading takes 13
    // bytes, the dots 3 and ", and 2 more" 12, which leaves 172 for the first name.
    for (const auto& testCase : cases) {
        EXPECT_EQ(sleepLockPurpose(testCase.session), testCase.reason);
        EXPECT_LE(sleepLockPurpose(testCase.session).size(), maximumSleepLockPurposeLength);
    }
}

TEST(SleepLockPurpose, CutsALongNameBetweenCharacters) {
    std::string name;
    for (int cluster = 0; cluster < 80; ++cluster) {
        name += heavyCluster();
    }
    // The heading takes 12 bytes and the dots 3, leaving 185: at most two whole clusters, 162
    // bytes. A third would have to be split.
    const std::string reason = sleepLockPurpose(leases({name}));
    ASSERT_TRUE(reason.starts_with("Wake lease: "));
    ASSERT_TRUE(reason.ends_with("..."));
    EXPECT_LE(reason.size(), maximumSleepLockPurposeLength);
    // 12 skips the heading, and 15 is the heading and the dots together.
    const std::string kept = reason.substr(12, reason.size() - 15);
    EXPECT_EQ(kept.size() % heavyCluster().size(), 0u) << "only whole characters are kept";
    EXPECT_EQ(kept, name.substr(0, kept.size()));
    EXPECT_GT(kept.size(), 0u);
}

// A backslash is doubled, so a name that contains a typed \n cannot be mistaken for one with a
// real line feed. In the last case the first name is 121 bytes once escaped, and both names would
// need 13 + 121 + 2 + 70 = 206; unescaped they would take only 146.
TEST(SleepLockPurpose, ControlCharactersReadAsEscapesAndCountBeforeTheCut) {
    const struct {
        SessionView session;
        std::string reason;
    } cases[] = {
        {leases({"night\nly\x1b[2J"}), "Wake lease: night\\nly\\x1b[2J"},
        {leases({"a\\b", "c\u0085d"}), "Wake leases: a\\\\b, c\\u0085d"},
        {manual("work\r\n"), "Keep-awake session, work\\r\\n profile"},
        // Sixty line feeds are 120 bytes shown: the second name fits only as they were sent.
        {leases({std::string(60, '\n') + "x", std::string(70, 'y')}),
         "Wake leases: " +
             [] {
                 std::string shown;
                 for (int count = 0; count < 60; ++count) {
                     shown += "\\n";
                 }
                 return shown;
             }() +
             "x, and 1 more"},
    };
    for (const auto& testCase : cases) {
        EXPECT_EQ(sleepLockPurpose(testCase.session), testCase.reason);
        EXPECT_LE(sleepLockPurpose(testCase.session).size(), maximumSleepLockPurposeLength);
    }
}

TEST(SleepLockPurpose, AFirstCharacterLongerThanTheRoomIsCutInsideSoThatSomeOfTheNameShows) {
    // "a" and 120 combining acute accents: one user-perceived character of 241 bytes.
    std::string cluster = "a";
    for (int mark = 0; mark < 120; ++mark) {
        cluster += "\xCC\x81";
    }
    // One name leaves 200 - 12 - 3 = 185 bytes, and two leave 200 - 13 - 15 = 172, both less than
    // the 241 of the first character. Keeping whole characters only would show nothing of the
    // name.
    for (const auto& names :
         {std::vector<std::string>{cluster + "bc"}, std::vector<std::string>{cluster, "next"}}) {
        const std::string reason = sleepLockPurpose(leases(names));
        SCOPED_TRACE(reason);
        EXPECT_LE(reason.size(), maximumSleepLockPurposeLength);
        const std::string head = names.size() == 1 ? "Wake lease: " : "Wake leases: ";
        const std::string tail = names.size() == 1 ? "..." : "..., and 1 more";
        ASSERT_TRUE(reason.starts_with(head) && reason.ends_with(tail));
        const std::string kept =
            reason.substr(head.size(), reason.size() - head.size() - tail.size());
        EXPECT_GE(kept.size(), 150u) << "as much of the name as there is room for";
        EXPECT_EQ(kept, cluster.substr(0, kept.size())) << "cut between code points";
    }
}

TEST(SleepLockPurpose, CharactersThatReorderTextReadAsEscapes) {
    EXPECT_EQ(sleepLockPurpose(leases({"backup\u202Etxt.exe", "one\u2028two"})),
              "Wake leases: backup\\u202etxt.exe, one\\u2028two");
    EXPECT_EQ(sleepLockPurpose(manual("\u2067work")), "Keep-awake session, \\u2067work profile");
}

} // namespace
} // namespace orvanta
