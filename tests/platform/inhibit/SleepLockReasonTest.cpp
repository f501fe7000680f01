/*
 * Feeds hand-written failures and lock lists to the functions that judge them, with no bus
 * involved. Each failed call goes through both the wording and the refusal check, so one row pins
 * down the sentence a person reads and the flag the program acts on. The lock list is tested from
 * a single matching entry, by altering the entry or the question one detail at a time.
 */
#include "platform/inhibit/SleepLockReason.h"

#include "platform/inhibit/InhibitorListing.h"

#include <cerrno>
#include <gtest/gtest.h>

namespace orvanta {
namespace {

// One failed call as sd-bus reports it, with a negative errno as status, and what both functions
// must make of it. Rows that leave out the last field expect no refusal.
struct FailedCall {
    int status;
    const char* name;
    const char* message;
    const char* reason;
    /// logind's policy said no: only an administrator can change that.
    bool refused = false;
};

TEST(SleepLockReasonTest, EachFailedCallIsToldInWordsAPersonUnderstands) {
    // The detail after "refused the sleep lock:" is the message, or the error name if that is
    // empty, or "no reason given" if both are. Line breaks and tabs become spaces, so "Invalid
    // what\nvalue\t+x" reads "Invalid what value +x". The wording alone does not make a refusal:
    // -EINVAL and -EIO get the same sentence, but only -EACCES and -EPERM count as one.
    const FailedCall cases[] = {
        {-EHOSTUNREACH, "org.freedesktop.DBus.Error.ServiceUnknown",
         "The name org.freedesktop.login1 was not provided by any .service files",
         "logind is not running"},
        {-ENXIO, "org.freedesktop.DBus.Error.NameHasNoOwner", "", "logind is not running"},
        {-ETIMEDOUT, "org.freedesktop.DBus.Error.Timeout", "Connection timed out",
         "logind did not answer in time"},
        {-ETIMEDOUT, "org.freedesktop.DBus.Error.NoReply", "", "logind did not answer in time"},
        {-ENOTCONN, "System.Error.ENOTCONN", "Transport endpoint is not connected",
         "the system bus cannot be reached"},
        {-ECONNRESET, "org.freedesktop.DBus.Error.Disconnected", "",
         "the system bus cannot be reached"},
        {-EACCES, "org.freedesktop.DBus.Error.InteractiveAuthorizationRequired",
         "Interactive authentication required.",
         "logind refused the sleep lock: Interactive authentication required.", true},
        {-EACCES, "org.freedesktop.DBus.Error.AccessDenied", "",
         "logind refused the sleep lock: org.freedesktop.DBus.Error.AccessDenied", true},
        {-EACCES, "org.freedesktop.DBus.Error.AccessDenied", "Permission denied",
         "logind refused the sleep lock: Permission denied", true},
        {-EPERM, "", "", "logind refused the sleep lock: no reason given", true},
        {-EINVAL, "org.freedesktop.DBus.Error.InvalidArgs", "Invalid what\nvalue\t+x",
         "logind refused the sleep lock: Invalid what value +x"},
        {-EIO, "", "", "logind refused the sleep lock: no reason given"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sleepLockReason::forFailedCall(c.status, c.name, c.message), c.reason) << c.name;
        EXPECT_EQ(sleepLockReason::meansRefused(c.status, c.name), c.refused) << c.name;
    }
}

TEST(InhibitorListingTest, OnlyOurBlockLockOnWhatWasAskedForThisReasonCounts) {
    const InhibitorEntry ours{"sleep", "Orvanta", "Orvanta: lease build", "block", 1000, 42};
    // Copies the matching entry and applies one change, so a failed match can only come from that
    // field.
    auto with = [&](auto change) {
        InhibitorEntry entry = ours;
        change(entry);
        return std::vector<InhibitorEntry>{entry};
    };
    EXPECT_TRUE(listsOurSleepLock({ours}, "sleep", ours.why, 42));
    // A foreign entry ahead of ours must not end the search.
    EXPECT_TRUE(listsOurSleepLock({{"shutdown", "GNOME", "Updating", "delay", 0, 7}, ours}, "sleep",
                                  ours.why, 42));
    EXPECT_FALSE(listsOurSleepLock({}, "sleep", ours.why, 42));
    EXPECT_FALSE(listsOurSleepLock({ours}, "idle", ours.why, 42));
    EXPECT_FALSE(listsOurSleepLock({ours}, "sleep", ours.why, 43));
    EXPECT_FALSE(listsOurSleepLock({ours}, "sleep", "Orvanta: default profile", 42));
    EXPECT_FALSE(listsOurSleepLock(with([](auto& e) { e.mode = "delay"; }), "sleep", ours.why, 42));
    // The kind of lock is compared whole: "sleep:idle" contains "sleep" but is not the lock that
    // was asked for.
    EXPECT_FALSE(
        listsOurSleepLock(with([](auto& e) { e.what = "sleep:idle"; }), "sleep", ours.why, 42));
    EXPECT_FALSE(listsOurSleepLock(with([](auto& e) { e.who = "Other"; }), "sleep", ours.why, 42));
}

} // namespace
} // namespace orvanta
