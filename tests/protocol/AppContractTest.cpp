// The two sides of the app contract against each other: what the app stand-in publishes, read
// back by orvantactl's own decoders, and the requests orvantactl writes, read by the app, so
// that a field one side renames or retypes fails here rather than only in a run of both
// programs.

#include "cli/AppRecords.h"
#include "cli/RequestUrl.h"
#include "standins/app/AppDocuments.h"
#include "standins/app/ParsedRequestUrl.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace orvanta {
namespace {

// The three UTF-8 bytes of U+FFFD, the replacement character. The session test expects it where
// the published text held a broken sequence.
const std::string fffd = "\xEF\xBF\xBD";

// Each case is written by requestUrl and read back by parseRequestUrl, then compared with its own
// inputs and not with a URL text. The way values are escaped may therefore change, as long as both
// sides change together.
TEST(AppContract, TheAppReadsEveryRequestTheToolWrites) {
    // The identifier is compared as text, so its upper-case letters have to come back as they went
    // in.
    const std::string id = "0F0E0D0C-0B0A-4908-8706-050403020100";
    // The lease name holds characters that mean something in a URL: a bare & or = would split the
    // item, # would begin a fragment, % an escape, and + can be read as a blank. It ends in a
    // two-byte UTF-8 letter. The last two cases differ only in an empty id against one without a
    // value, and each has to come back as what it was.
    const struct {
        const char* host;
        std::vector<QueryItem> query;
    } cases[] = {
        {"stop", {}},
        {"start", {{ItemName::minutes, "30"}, {ItemName::profile, "work"}}},
        {"lease-acquire", {{ItemName::name, "a b&c=d+e%f/g?h#i \xC3\xA9"}, {ItemName::ttl, "60"}}},
        {"lease-release", {{ItemName::id, ""}}},
        {"lease-release", {{ItemName::id, std::nullopt}}},
    };
    for (const auto& c : cases) {
        const auto url = requestUrl(c.host, id, c.query);
        // The result is dereferenced on the next line, so a refusal to write the URL has to end
        // the test here.
        ASSERT_TRUE(url) << c.host;
        const ParsedRequestUrl read = parseRequestUrl(*url);
        EXPECT_EQ(read.problem, std::nullopt) << *url;
        EXPECT_EQ(read.requestID, id) << *url;
        EXPECT_EQ(read.host, c.host) << *url;
        // The items are compared as a whole, so their order counts too: minutes has to come back
        // before profile.
        EXPECT_EQ(read.items, c.query) << *url;
    }
}

// The status is published from two sources, the session view and a process identifier handed over
// beside it, and is read back as one SessionStatus that carries both.
TEST(AppContract, TheToolReadsEverySessionStatusTheAppPublishes) {
    struct Case {
        const char* name;
        SessionView published;
        std::int32_t processIdentifier;
        SessionStatus read;
    };
    // The first case sets startedAt to 0.0, which has to stay a time and not turn into a missing
    // one. The cases leave some flags unnamed, so those take the defaults of SessionView on one
    // side and of SessionStatus on the other; the two sets of defaults have to agree. INT32_MAX is
    // the largest identifier the field holds. In the last case the lone lead byte \xC3 becomes one
    // replacement character, and the reason before it is untouched.
    const Case cases[] = {
        {.name = "a manual session with every field",
         .published = {.active = true,
                       .preventingSleep = true,
                       .automatic = false,
                       .keepDisplayOn = true,
                       .profile = "presentation",
                       .startedAt = 0.0,
                       .deadline = 787000000.25,
                       .reasons = {"presentation"},
                       .pauseReason = "logind is not running"},
         .processIdentifier = 4242,
         .read = {.processIdentifier = 4242,
                  .active = true,
                  .preventingSleep = true,
                  .automatic = false,
                  .keepDisplayOn = true,
                  .profile = "presentation",
                  .startedAt = 0.0,
                  .deadline = 787000000.25,
                  .reasons = {"presentation"},
                  .pauseReason = "logind is not running"}},
        {.name = "no session: the optional fields left out",
         .published = {.profile = "custom",
                       .startedAt = std::nullopt,
                       .deadline = std::nullopt,
                       .reasons = {},
                       .pauseReason = std::nullopt},
         .processIdentifier = INT32_MAX,
         .read = {.processIdentifier = INT32_MAX,
                  .profile = "custom",
                  .startedAt = std::nullopt,
                  .deadline = std::nullopt,
                  .reasons = {},
                  .pauseReason = std::nullopt}},
        {.name = "an automatic session named after its leases, one not valid UTF-8",
         .published = {.active = true,
                       .automatic = true,
                       .profile = "custom",
                       .startedAt = 100.0,
                       .deadline = std::nullopt,
                       .reasons = {"nightly build", "bad\xC3"},
                       .pauseReason = std::nullopt},
         .processIdentifier = 1,
         .read = {.processIdentifier = 1,
                  .active = true,
                  .automatic = true,
                  .profile = "custom",
                  .startedAt = 100.0,
                  .deadline = std::nullopt,
                  .reasons = {"nightly build", "bad" + fffd},
                  .pauseReason = std::nullopt}},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.name);
        const auto read =
            decodeSessionStatus(sessionStatusDocument(entry.published, entry.processIdentifier));
        ASSERT_TRUE(read);
        // The fields are compared one by one so that a failure names the one that differs. A field
        // added to SessionStatus needs its own line here, or the test won't look at it.
        EXPECT_EQ(read->processIdentifier, entry.read.processIdentifier);
        EXPECT_EQ(read->active, entry.read.active);
        EXPECT_EQ(read->preventingSleep, entry.read.preventingSleep);
        EXPECT_EQ(read->automatic, entry.read.automatic);
        EXPECT_EQ(read->keepDisplayOn, entry.read.keepDisplayOn);
        EXPECT_EQ(read->profile, entry.read.profile);
        EXPECT_EQ(read->startedAt, entry.read.startedAt);
        // The comparison is exact, without a tolerance. The deadline 787000000.25 has an exact
        // binary form, so any difference comes from the way through the document.
        EXPECT_EQ(read->deadline, entry.read.deadline);
        EXPECT_EQ(read->reasons, entry.read.reasons);
        EXPECT_EQ(read->pauseReason, entry.read.pauseReason);
    }
}

// The request identifier is not part of ReceiptContent: it is handed to commandReceiptDocument
// separately and has to reappear in the decoded receipt, which is how an answer can be matched to
// its request.
TEST(AppContract, TheToolReadsEveryReceiptTheAppPublishes) {
    struct Case {
        const char* name;
        std::string requestID;
        ReceiptContent published;
        CommandReceipt read;
    };
    // The second case uses "R" as its identifier, so neither side may insist on the shape of a
    // UUID. Its missing value has to be read as missing, not as an empty string.
    const Case cases[] = {
        {.name = "a lease identifier as the value",
         .requestID = "6F1C2A4E-0B7D-4C1E-9A55-3D2F1E0C9B8A",
         .published = {.success = true, .message = "Lease acquired.", .value = "L-1"},
         .read = {.requestID = "6F1C2A4E-0B7D-4C1E-9A55-3D2F1E0C9B8A",
                  .success = true,
                  .message = "Lease acquired.",
                  .value = "L-1"}},
        {.name = "a refusal without a value",
         .requestID = "R",
         .published = {.success = false, .message = "Unknown profile.", .value = std::nullopt},
         .read = {.requestID = "R",
                  .success = false,
                  .message = "Unknown profile.",
                  .value = std::nullopt}},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.name);
        const auto read =
            decodeCommandReceipt(commandReceiptDocument(entry.requestID, entry.published));
        ASSERT_TRUE(read);
        EXPECT_EQ(read->requestID, entry.read.requestID);
        EXPECT_EQ(read->success, entry.read.success);
        EXPECT_EQ(read->message, entry.read.message);
        EXPECT_EQ(read->value, entry.read.value);
    }
}

// An empty list is a valid document: it has to decode to a result that holds no leases, which is
// different from a failure to decode.
TEST(AppContract, TheToolReadsEveryLeaseListTheAppPublishes) {
    struct Case {
        const char* name;
        std::vector<HeldLease> published;
        std::vector<WakeLease> read;
    };
    // Lease B stands before A although its identifier, creation time and expiry are all the
    // greater, so sorting by any of these on either side would fail. B lasts a day: 10.5 + 86400 =
    // 86410.5. In A's name the first accented letter is an e with a combining accent and the last
    // is a single code point; both forms have to survive, so neither side may normalise text.
    const Case cases[] = {
        {.name = "no leases", .published = {}, .read = {}},
        {.name = "with and without an owner, in stored order",
         .published = {{.id = "B",
                        .name = "backup",
                        .createdAt = 10.5,
                        .expiresAt = 86410.5,
                        .ownerProcessIdentifier = 77},
                       {.id = "A",
                        .name = "e\xCC\x81t\xC3\xA9",
                        .createdAt = 0,
                        .expiresAt = 60,
                        .ownerProcessIdentifier = std::nullopt}},
         .read = {{.id = "B",
                   .name = "backup",
                   .createdAt = 10.5,
                   .expiresAt = 86410.5,
                   .ownerProcessIdentifier = 77},
                  {.id = "A",
                   .name = "e\xCC\x81t\xC3\xA9",
                   .createdAt = 0,
                   .expiresAt = 60,
                   .ownerProcessIdentifier = std::nullopt}}},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.name);
        const auto read = decodeWakeLeases(wakeLeasesDocument(entry.published));
        ASSERT_TRUE(read);
        // The loop below indexes the expected list by the size of the decoded one, so a longer
        // result would run past the end if the sizes were not settled first.
        ASSERT_EQ(read->size(), entry.read.size());
        for (std::size_t index = 0; index < read->size(); ++index) {
            EXPECT_EQ((*read)[index].id, entry.read[index].id);
            EXPECT_EQ((*read)[index].name, entry.read[index].name);
            EXPECT_EQ((*read)[index].createdAt, entry.read[index].createdAt);
            EXPECT_EQ((*read)[index].expiresAt, entry.read[index].expiresAt);
            EXPECT_EQ((*read)[index].ownerProcessIdentifier,
                      entry.read[index].ownerProcessIdentifier);
        }
    }
}

} // namespace
} // namespace orvanta
