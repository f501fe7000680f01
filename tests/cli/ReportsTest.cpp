/*
 * Checks the text and JSON that AppReports makes from the app's stored preferences, and the
 * formatting functions beneath it. The fixture writes JSON into a FakeStore, fixes the time with a
 * FakeClock and names the living processes in a FakeProbe; a test then calls a report and compares
 * the whole output. Stored dates count seconds from 2001-01-01T00:00:00Z, so expected values are
 * mostly written as an offset from one fixed moment.
 */
#include "Fakes.h"
#include "cli/AppReports.h"
#include "cli/ReportFormatting.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace orvanta::test {
namespace {

// As a date this is 2025-01-31T07:06:40Z, from which the expected timestamps below follow.
const double now = 760000000.0;

/// The reports over a store, clock and probe of our own; the app's process is 812.
struct ReportFixture : ::testing::Test {
    FakeStore store;
    FakeClock clock{now};
    FakeProbe probe;
    CollectingSink out;
    // Declared last because members are built in declaration order and this one is built from the
    // four above.
    AppReports reports{store, clock, probe, out};

    ReportFixture() { probe.alive = {812}; }

    // The fields are spliced in after a comma, so they must be at least one JSON member, without
    // the surrounding braces.
    void publishStatus(const std::string& fields, int processIdentifier = 812) {
        store.setData("externalSessionStatus", R"({"processIdentifier": )" +
                                                   std::to_string(processIdentifier) + ", " +
                                                   fields + "}");
    }
    std::string status(bool json) {
        // Cleared first so that the result holds this report alone when a test asks for several.
        out.text.clear();
        reports.printStatus(json);
        return out.text;
    }
    std::string leases(bool json) {
        out.text.clear();
        reports.printLeases(json);
        return out.text;
    }
};

// `reasons` is the text of a JSON array. `more` is appended as it stands, so it must open with its
// own comma, as in `, "deadline": 760000060`.
std::string sessionFields(bool active, bool preventing, bool automatic, const std::string& reasons,
                          const std::string& more = "") {
    return std::string(R"("active": )") + (active ? "true" : "false") + R"(, "preventingSleep": )" +
           (preventing ? "true" : "false") + R"(, "automatic": )" + (automatic ? "true" : "false") +
           R"(, "keepDisplayOn": false, "profile": "work",
           "reasons": )" +
           reasons + more;
}

TEST_F(ReportFixture, StatusSentences) {
    struct Case {
        std::string fields;
        std::string line;
    };
    auto deadline = [](double ahead) { return R"(, "deadline": )" + std::to_string(now + ahead); };
    // A deadline takes precedence over reasons; reasons are named only for an automatic session,
    // and otherwise the sentence says "indefinitely". Time left is rounded up: 12 * 60 + 4.3 is
    // 724.3, hence 725 seconds or 12m 5s. A deadline already past shows as 0m 0s, and a full day
    // as 1440m because minutes do not turn into hours. An inactive session ignores all the other
    // fields.
    for (const Case& entry : std::vector<Case>{
             {sessionFields(true, true, false, "[]", deadline(12 * 60 + 4.3)),
              "Orvanta is keeping this Mac awake for another 12m 5s.\n"},
             {sessionFields(true, false, true, R"(["A", "B"])"),
              "Orvanta is active but paused because A, B.\n"},
             {sessionFields(true, true, true, R"(["A", "B"])"),
              "Orvanta is keeping this Mac awake because A, B.\n"},
             {sessionFields(true, true, false, R"(["A"])"),
              "Orvanta is keeping this Mac awake indefinitely.\n"},
             {sessionFields(true, false, true, "[]"),
              "Orvanta is active but paused indefinitely.\n"},
             {sessionFields(true, true, true, R"(["A"])", deadline(61.2)),
              "Orvanta is keeping this Mac awake for another 1m 2s.\n"},
             {sessionFields(true, true, false, "[]", deadline(-0.2)),
              "Orvanta is keeping this Mac awake for another 0m 0s.\n"},
             {sessionFields(true, true, false, "[]", deadline(86400)),
              "Orvanta is keeping this Mac awake for another 1440m 0s.\n"},
             {sessionFields(false, true, true, R"(["A"])", deadline(60)),
              "Orvanta is running. Normal sleep is allowed.\n"},
         }) {
        publishStatus(entry.fields);
        EXPECT_EQ(status(false), entry.line) << entry.fields;
    }
}

TEST_F(ReportFixture, TheSleepWarningSpeaksOnlyForARunningSessionThatKeepsNothingAwake) {
    struct Case {
        std::string fields;
        int processIdentifier;
        std::optional<std::string> warning;
    };
    const std::string paused = sessionFields(true, false, true, R"(["A"])");
    // A warning needs an active session, a living process and preventingSleep false. Process 813
    // is not alive, so its pause reason must be ignored. Without a pause reason the general
    // sentence stands alone.
    for (const Case& entry : std::vector<Case>{
             {paused + R"(, "pauseReason": "logind refused the sleep lock")", 812,
              "the machine may still sleep: logind refused the sleep lock"},
             // One line whatever the app wrote.
             {paused + R"(, "pauseReason": "refused\nthen \u001b[2J")", 812,
              "the machine may still sleep: refused\\nthen \\x1b[2J"},
             {paused, 812, "the machine may still sleep"},
             {paused + R"(, "pauseReason": "gone")", 813, std::nullopt},
             {sessionFields(true, true, true, R"(["A"])"), 812, std::nullopt},
             {sessionFields(false, false, false, "[]"), 812, std::nullopt},
         }) {
        publishStatus(entry.fields, entry.processIdentifier);
        EXPECT_EQ(reports.sleepWarning(), entry.warning) << entry.fields;
    }
    store.values.clear();
    EXPECT_EQ(reports.sleepWarning(), std::nullopt);
    EXPECT_EQ(out.text, "") << "it prints nothing itself";
}

TEST_F(ReportFixture, StatusIsNotRunningWithoutALiveAppProcess) {
    EXPECT_EQ(status(false), "Orvanta is not running.\n");
    EXPECT_EQ(status(true), "{\n  \"appRunning\": false\n}\n");

    // The same key holding a string instead of data must count as nothing stored, although 812 is
    // alive.
    store.setString("externalSessionStatus", R"({"processIdentifier": 812})");
    EXPECT_EQ(status(false), "Orvanta is not running.\n");

    for (int processIdentifier : {813, 0, -1}) {
        probe.alive.insert(processIdentifier); // even a "live" 0 or -1 is not the app
        publishStatus(sessionFields(true, true, false, "[]"), processIdentifier);
        // Makes 813 a dead process while 0 and -1 stay in the probe's set, so those two must be
        // turned down for their value and not for the probe's answer.
        probe.alive.erase(813);
        EXPECT_EQ(status(false), "Orvanta is not running.\n") << processIdentifier;
    }
}

// The keys come out sorted, the reasons keep their stored order, and the member "unknown" is
// dropped. For a deadline 61.2 seconds ahead the timestamp drops the fraction (07:07:41) while
// remainingSeconds rounds up to 62.
TEST_F(ReportFixture, StatusJsonHoldsTheSortedFields) {
    publishStatus(sessionFields(true, true, true, R"(["Lease: build", "B"])",
                                R"(, "startedAt": 0, "deadline": )" + std::to_string(now + 61.2) +
                                    R"(, "pauseReason": "Lid closed", "unknown": 1)"));
    EXPECT_EQ(status(true), R"({
  "active": true,
  "appRunning": true,
  "automatic": true,
  "deadline": "2025-01-31T07:07:41Z",
  "keepDisplayOn": false,
  "pauseReason": "Lid closed",
  "preventingSleep": true,
  "profile": "work",
  "reasons": [
    "Lease: build",
    "B"
  ],
  "remainingSeconds": 62,
  "startedAt": "2001-01-01T00:00:00Z"
}
)");
}

// Process 999 is not alive, so active and preventingSleep are reported false although both were
// stored as true. The other stored fields pass through.
TEST_F(ReportFixture, StaleStatusJsonKeepsTheStoredFieldsButIsNotActive) {
    publishStatus(sessionFields(true, true, true, "[]"), 999);
    EXPECT_EQ(status(true), R"({
  "active": false,
  "appRunning": false,
  "automatic": true,
  "keepDisplayOn": false,
  "preventingSleep": false,
  "profile": "work",
  "reasons": []
}
)");
}

TEST_F(ReportFixture, LeaseReports) {
    EXPECT_EQ(leases(false), "No active wake leases.\n");
    EXPECT_EQ(leases(true), "[]\n");

    // Replaces the set, so the app's 812 is dead here and the leases must be listed all the same.
    // Only a lease's own owner matters: L2 stays because 77 lives, L3 goes because 78 does not,
    // and L1 stays because it names no owner.
    probe.alive = {77};
    store.setData("externalWakeLeases",
                  R"([{"id": "L1", "name": "backup", "createdAt": 0, "expiresAt": )" +
                      std::to_string(now + 59 * 60 + 57.5) +
                      R"(}, {"id": "L2", "name": "make", "createdAt": 0, "expiresAt": )" +
                      std::to_string(now + 3) + R"(, "ownerProcessIdentifier": 77},
                      {"id": "L3", "name": "gone", "createdAt": 0, "expiresAt": )" +
                      std::to_string(now + 3) + R"(, "ownerProcessIdentifier": 78}])");
    // L1 has 59 * 60 + 57.5 = 3597.5 seconds left, rounded up to 3598, which is 59m 58s.
    EXPECT_EQ(leases(false), "L1  backup  59m 58s\nL2  make  0m 3s\n");
    EXPECT_EQ(leases(true), R"([
  {
    "expiresAt": "2025-01-31T08:06:37Z",
    "id": "L1",
    "name": "backup",
    "remainingSeconds": 3598
  },
  {
    "expiresAt": "2025-01-31T07:06:43Z",
    "id": "L2",
    "name": "make",
    "ownerProcessIdentifier": 77,
    "remainingSeconds": 3
  }
]
)");
}

TEST_F(ReportFixture, ControlCharactersInNamesShowAsEscapesInTheTextReportsOnly) {
    // The app publishes whatever name a request carried; JSON keeps it byte for byte.
    store.setData("externalWakeLeases",
                  R"([{"id": "L1", "name": "x\n L9  forged  5m 0s\u001b[2J\u0085", "createdAt": 0,
                       "expiresAt": )" +
                      std::to_string(now + 3) + "}]");
    EXPECT_EQ(leases(false), "L1  x\\n L9  forged  5m 0s\\x1b[2J\\u0085  0m 3s\n");
    // U+0085 is the two bytes C2 85 in UTF-8. Raw literals process no escapes, so an ordinary
    // literal between two raw ones supplies those bytes.
    EXPECT_EQ(leases(true), R"([
  {
    "expiresAt": "2025-01-31T07:06:43Z",
    "id": "L1",
    "name": "x\n L9  forged  5m 0s\u001b[2J)"
                            "\xC2\x85"
                            R"(",
    "remainingSeconds": 3
  }
]
)");

    // Reasons need the same treatment as names: this one tries to start a second status line.
    publishStatus(sessionFields(true, true, true, R"(["a\nOrvanta is not running.", "b"])"));
    EXPECT_EQ(status(false),
              "Orvanta is keeping this Mac awake because a\\nOrvanta is not running., b.\n");
    EXPECT_NE(status(true).find(R"("a\nOrvanta is not running.")"), std::string::npos);
}

// The remaining time is capped at the largest 64-bit integer, 9223372036854775807 seconds, which
// divides into 153722867280912930 minutes and 7 seconds. The timestamps stop at the last second of
// year 9999 and the first of year 1.
TEST_F(ReportFixture, DatesFarOutOfRangeDoNotFailTheReports) {
    publishStatus(
        sessionFields(true, true, false, "[]", R"(, "deadline": 1e300, "startedAt": -1e300)"));
    EXPECT_EQ(status(false),
              "Orvanta is keeping this Mac awake for another 153722867280912930m 7s.\n");
    std::string json = status(true);
    EXPECT_NE(json.find(R"("deadline": "9999-12-31T23:59:59Z")"), std::string::npos) << json;
    EXPECT_NE(json.find(R"("startedAt": "0001-01-01T00:00:00Z")"), std::string::npos) << json;
    EXPECT_NE(json.find(R"("remainingSeconds": 9223372036854775807)"), std::string::npos) << json;
}

TEST(ReportFormatting, Iso8601) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double date;
        std::string text;
    };
    // Fractions round down, also before the epoch: -0.5 belongs to the last second of 2000.
    // 978307200 seconds lie between 1970 and 2001. 5011200 is 58 days, which reaches 28 February,
    // and the 2024 entry covers a leap day. Infinities stop at the nearer limit, and NaN goes to
    // the lower one.
    for (const Case& entry : std::vector<Case>{
             {0, "2001-01-01T00:00:00Z"},
             {0.999, "2001-01-01T00:00:00Z"},
             {-0.5, "2000-12-31T23:59:59Z"},
             {-978307200, "1970-01-01T00:00:00Z"},
             {-978307201, "1969-12-31T23:59:59Z"},
             {762530829, "2025-03-01T14:07:09Z"},
             {5011200 + 86399, "2001-02-28T23:59:59Z"},
             {730900800, "2024-02-29T12:00:00Z"},
             {1e300, "9999-12-31T23:59:59Z"},
             {-1e300, "0001-01-01T00:00:00Z"},
             {inf, "9999-12-31T23:59:59Z"},
             {-inf, "0001-01-01T00:00:00Z"},
             {std::nan(""), "0001-01-01T00:00:00Z"},
         }) {
        EXPECT_EQ(iso8601(entry.date), entry.text) << entry.date;
    }
}

// Rounding up means that 0 appears only once the deadline is reached, so even a millisecond counts
// as 1. Past deadlines, negative infinity and NaN all give 0, never a negative number.
TEST(ReportFormatting, RemainingSecondsRoundUpAndStayInRange) {
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(remainingSeconds(now + 61.2, now), 62);
    EXPECT_EQ(remainingSeconds(now + 60, now), 60);
    EXPECT_EQ(remainingSeconds(now - 0.2, now), 0);
    EXPECT_EQ(remainingSeconds(now + 0.001, now), 1);
    EXPECT_EQ(remainingSeconds(inf, now), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(remainingSeconds(-inf, now), 0);
    EXPECT_EQ(remainingSeconds(std::nan(""), now), 0);
    EXPECT_EQ(minutesAndSeconds(725), "12m 5s");
    EXPECT_EQ(minutesAndSeconds(0), "0m 0s");
}

} // namespace
} // namespace orvanta::test
