/*
 * Checks the decoding of three JSON records: the session status, the receipt of a command and the
 * list of wake leases. Each decoder returns an empty optional when its document breaks a rule, so
 * most tests pair documents with whether they decode. In the cases here an optional field may be
 * absent or null, a value of the wrong type fails the whole document, and unknown fields are
 * passed over.
 */
#include "cli/AppRecords.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace orvanta {
namespace {

// somethingNew is a field the decoder does not know and must pass over. The fraction .25 has an
// exact binary form, so the deadline can be compared for equality.
const std::string fullStatus = R"({"processIdentifier": 812, "active": true,
    "preventingSleep": false, "automatic": true, "keepDisplayOn": false, "profile": "work",
    "startedAt": 0, "deadline": 760000000.25, "reasons": ["A", "B"], "pauseReason": "Lid",
    "somethingNew": {"x": 1}})";

TEST(SessionStatusDecoding, ReadsEveryField) {
    std::optional<SessionStatus> status = decodeSessionStatus(fullStatus);
    // Ends the test when nothing was decoded, because the lines below dereference the optional.
    ASSERT_TRUE(status);
    EXPECT_EQ(status->processIdentifier, 812);
    EXPECT_TRUE(status->active);
    EXPECT_FALSE(status->preventingSleep);
    EXPECT_TRUE(status->automatic);
    EXPECT_FALSE(status->keepDisplayOn);
    EXPECT_EQ(status->profile, "work");
    EXPECT_EQ(status->startedAt, 0.0);
    EXPECT_EQ(status->deadline, 760000000.25);
    EXPECT_THAT(status->reasons, ::testing::ElementsAre("A", "B"));
    EXPECT_EQ(status->pauseReason, "Lid");
}

// Leaves out processIdentifier and reasons, so that each case can supply its own form of them. The
// fields are pasted in straight after the profile and must therefore begin with a comma.
std::string statusWith(const std::string& fields) {
    return R"({"active": true, "preventingSleep": true, "automatic": false,
        "keepDisplayOn": true, "profile": "custom")" +
           fields + "}";
}

// The process identifier has to fit a signed 32-bit integer: -2147483648 and 2147483647 decode,
// and one step beyond either fails. 18446744073709551616 is 2 to the power of 64, one more than an
// unsigned 64-bit integer holds, and must be refused, not wrapped to 0.
TEST(SessionStatusDecoding, FollowsTheRulesForEachKind) {
    struct Case {
        std::string document;
        bool decodes;
    };
    // Types are not converted: "1" is no number and 1 is no boolean. Keys are case-sensitive, so
    // "Active" leaves the required "active" missing. Text after the closing brace fails a document
    // that is otherwise complete.
    for (const Case& entry : std::vector<Case>{
             {statusWith(R"(, "processIdentifier": 1, "reasons": [])"), true},
             {statusWith(R"(, "processIdentifier": 1)"), false}, // reasons required
             {statusWith(R"(, "processIdentifier": 1, "reasons": null)"), false},
             {statusWith(R"(, "processIdentifier": 1, "reasons": ["a", 2])"), false},
             {statusWith(R"(, "processIdentifier": 1, "reasons": "a")"), false},
             {statusWith(R"(, "processIdentifier": 1, "reasons": [], "deadline": null)"), true},
             {statusWith(R"(, "processIdentifier": 1, "reasons": [],
                 "deadline": "2025-03-01T14:07:09Z")"),
              false},
             {statusWith(R"(, "processIdentifier": 1, "reasons": [], "pauseReason": 3)"), false},
             {statusWith(R"(, "processIdentifier": 1, "reasons": [], "startedAt": true)"), false},
             {statusWith(R"(, "processIdentifier": "1", "reasons": [])"), false},
             {statusWith(R"(, "processIdentifier": -2147483648, "reasons": [])"), true},
             {statusWith(R"(, "processIdentifier": 2147483647, "reasons": [])"), true},
             {statusWith(R"(, "processIdentifier": 2147483648, "reasons": [])"), false},
             {statusWith(R"(, "processIdentifier": -2147483649, "reasons": [])"), false},
             {statusWith(R"(, "processIdentifier": 18446744073709551616, "reasons": [])"), false},
             // A number written with a fraction or an exponent is not an integer.
             {statusWith(R"(, "processIdentifier": 3.0, "reasons": [])"), false},
             {statusWith(R"(, "processIdentifier": 3e0, "reasons": [])"), false},
             {R"({"processIdentifier": 1, "active": 1, "preventingSleep": true,
                 "automatic": false, "keepDisplayOn": true, "profile": "x", "reasons": []})",
              false},
             {R"({"processIdentifier": 1, "Active": true, "preventingSleep": true,
                 "automatic": false, "keepDisplayOn": true, "profile": "x", "reasons": []})",
              false},
             {"[]", false},
             {"", false},
             {"{", false},
             {fullStatus + " trailing", false},
         }) {
        EXPECT_EQ(decodeSessionStatus(entry.document).has_value(), entry.decodes) << entry.document;
    }
}

// Dates are plain numbers, so one before the reference date is negative. 1e300 lies far beyond any
// calendar date and must come through unchanged, neither refused nor clamped.
TEST(SessionStatusDecoding, ReadsDatesAsSecondsSinceTheReferenceDate) {
    std::optional<SessionStatus> status =
        decodeSessionStatus(statusWith(R"(, "processIdentifier": 1, "reasons": [], "startedAt": -5,
            "deadline": 1e300)"));
    ASSERT_TRUE(status);
    EXPECT_EQ(status->startedAt, -5.0);
    EXPECT_EQ(status->deadline, 1e300);
}

// A receipt with success set to false is still a well-formed receipt and decodes. An absent or
// null value leaves the field empty, but a number there fails the receipt.
TEST(CommandReceiptDecoding, NeedsIdSuccessAndMessage) {
    struct Case {
        std::string document;
        std::optional<std::string> value;
        bool decodes;
    };
    for (const Case& entry : std::vector<Case>{
             {R"({"requestID": "R", "success": true, "message": "M", "value": "V"})", "V", true},
             {R"({"requestID": "R", "success": false, "message": "M"})", std::nullopt, true},
             {R"({"requestID": "R", "success": true, "message": "M", "value": null})", std::nullopt,
              true},
             {R"({"requestID": "R", "success": true, "message": "M", "value": 5})", std::nullopt,
              false},
             {R"({"requestID": "R", "success": true})", std::nullopt, false},
             {R"({"requestID": "R", "success": "true", "message": "M"})", std::nullopt, false},
             {R"({"requestID": null, "success": true, "message": "M"})", std::nullopt, false},
             {R"({"success": true, "message": "M"})", std::nullopt, false},
         }) {
        std::optional<CommandReceipt> receipt = decodeCommandReceipt(entry.document);
        // Past this line a receipt exists exactly when the case says so, and entry.value is
        // compared only for documents that decode.
        ASSERT_EQ(receipt.has_value(), entry.decodes) << entry.document;
        if (receipt) {
            EXPECT_EQ(receipt->requestID, "R");
            EXPECT_EQ(receipt->message, "M");
            EXPECT_EQ(receipt->value, entry.value);
        }
    }
}

TEST(WakeLeaseDecoding, OneBadElementSpoilsTheWholeList) {
    const std::string good = R"({"id": "L1", "name": "backup", "createdAt": 1, "expiresAt": 2.5,
        "ownerProcessIdentifier": 77, "extra": []})";
    const std::string ownerless = R"({"id": "L2", "name": "n", "createdAt": 1, "expiresAt": 2})";
    // Differs from the ownerless lease in that createdAt is missing; that field is required, while
    // the owner is not.
    const std::string noCreatedAt = R"({"id": "L3", "name": "n", "expiresAt": 2})";

    std::optional<std::vector<WakeLease>> leases =
        decodeWakeLeases("[" + good + "," + ownerless + "]");
    ASSERT_TRUE(leases);
    // Guards the indexing below, which does no bounds check of its own.
    ASSERT_EQ(leases->size(), 2u);
    EXPECT_EQ((*leases)[0].id, "L1");
    EXPECT_EQ((*leases)[0].name, "backup");
    EXPECT_EQ((*leases)[0].createdAt, 1.0);
    EXPECT_EQ((*leases)[0].expiresAt, 2.5);
    EXPECT_EQ((*leases)[0].ownerProcessIdentifier, 77);
    EXPECT_EQ((*leases)[1].ownerProcessIdentifier, std::nullopt);

    // The good lease ahead of the faulty one is not salvaged.
    EXPECT_EQ(decodeWakeLeases("[" + good + "," + noCreatedAt + "]"), std::nullopt);
    EXPECT_EQ(decodeWakeLeases("[" + good + ", 5]"), std::nullopt);
    // A fractional owner fails the list; it is not treated as an absent owner.
    EXPECT_EQ(decodeWakeLeases(R"([{"id": "L", "name": "n", "createdAt": 1, "expiresAt": 2,
        "ownerProcessIdentifier": 1.5}])"),
              std::nullopt);
    // One lease without the enclosing array is not a list.
    EXPECT_EQ(decodeWakeLeases(good), std::nullopt);
    // An empty array is a valid list without leases, which differs from the empty optional of a
    // failed decoding; value() would throw on the latter.
    EXPECT_THAT(decodeWakeLeases("[]").value(), ::testing::IsEmpty());
}

} // namespace
} // namespace orvanta
