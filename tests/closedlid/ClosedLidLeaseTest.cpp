/*
 * Checks the lease that switches the machine's sleep off for a bounded time and owes switching it
 * back on. renew() arms it, check() is the watchdog step that ends it on expiry or refusal,
 * release() ends it at once, and recovery() undoes what an earlier run left recorded. They share
 * three states: Free, Held, and Lapsing, in which a restoration failed part-way and is still owed.
 * RecordingBackend logs the calls it gets, so the tests can compare their exact order, first in
 * separate tests and then in a table of transitions.
 */
#include "closedlid/ClosedLidLease.h"

#include "RecordingBackend.h"
#include "closedlid/ClosedLidFailure.h"

#include <cmath>
#include <cstdint>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace orvanta {
namespace {

using test::BackendFault;
using test::RecordingBackend;
using Calls = std::vector<std::string>;

// These must match the text RecordingBackend logs, letter for letter. They serve both as expected
// calls and as the key that tells failNext which call should fail.
const std::string kSleepDisabled = "sleepDisabled";
const std::string kSwitchOff = "setSleepDisabled(true)";
const std::string kSwitchOn = "setSleepDisabled(false)";
const std::string kHasRecord = "hasRecoveryRecord";
const std::string kSave = "saveRecoveryRecord";
const std::string kClear = "clearRecoveryRecord";

// The first query looks for a conflict: sleep already off belongs to someone else. The record is
// saved before the switch, so a run cut short in between still leaves something for recovery() to
// act on. Arming is the last three calls: query, switch off, query again to see that it took.
const Calls kFirstRenewal = {kSleepDisabled, kSave, kSleepDisabled, kSwitchOff, kSleepDisabled};
// The record goes last, after a query has shown sleep back on. Removing it earlier would lose the
// trace of a restoration that did not work.
const Calls kRestore = {kSwitchOn, kSleepDisabled, kClear};
// The removal failed, and the record it could not remove is still there.
const Calls kRestoreKeepingTheRecord = {kSwitchOn, kSleepDisabled, kClear, kHasRecord};

// The id comes back in outcome()'s text, so a test that scripts two faults can tell which one
// reached the caller.
std::exception_ptr fault(int id) {
    return std::make_exception_ptr(BackendFault{id});
}

/// What an operation did, as one comparable word: "ok", the raw value of a closed-lid failure,
/// or "fault N" for a backend's own error.
std::string outcome(const std::function<void()>& operation) {
    try {
        operation();
        return "ok";
    } catch (const ClosedLidError& error) {
        // ClosedLidError is a std::exception as well, so its handler must come before the general
        // one, which would otherwise report "other: conflict" instead of "conflict".
        return std::string(rawValue(error.failure()));
    } catch (const BackendFault& error) {
        return "fault " + std::to_string(error.id);
    } catch (const std::exception& error) {
        return std::string("other: ") + error.what();
    }
}

// Gives each test a lease over a recording backend and a clock that stands still until the test
// moves it, so expiry can be checked at exact readings without waiting.
class LeaseTest : public ::testing::Test {
protected:
    /// Renews with settings the lease accepts; the clock stays where it is.
    void renew(double remainingSeconds = 300) { lease.renew(false, 20, remainingSeconds, true); }

    /// Held at clock 100 until 120: sleep off, record on disk.
    void makeHeld() {
        // The default 300 seconds are capped at the lease's 20, which gives the end at 120.
        renew();
        // Drops the calls of the set-up, so a test compares just the calls of its own operation.
        backend->calls.clear();
    }

    /// Owes a restoration: a release switched sleep back on but could not remove the record.
    void makeLapsing() {
        renew();
        // Scripted after the renewal, so it strikes the release. It fails one call, so a later
        // attempt to remove the record succeeds unless the test scripts another fault. The id 99
        // keeps it apart from the small ids the tests use.
        backend->failNext(kClear, fault(99));
        EXPECT_EQ(outcome([&] { lease.release(); }), "fault 99");
        backend->calls.clear();
    }

    /// Free, Held or Lapsing. Held and Lapsing are told apart by a watchdog step before the
    /// expiry, so this is the last thing a test asks.
    std::string state() {
        // ownsOverride() is true for Held and for Lapsing alike, since both still have something
        // to restore; it singles out just Free.
        if (!lease.ownsOverride()) {
            return "Free";
        }
        const auto before = backend->calls.size();
        // Before the expiry a permitted check does nothing to a Held lease but retries the
        // restoration of a Lapsing one, so a new call in the log means Lapsing. outcome() absorbs
        // the error if that retry fails; the log alone decides.
        outcome([&] { lease.check(true); });
        return backend->calls.size() == before ? "Held" : "Lapsing";
    }

    std::shared_ptr<RecordingBackend> backend = std::make_shared<RecordingBackend>();
    double clock = 100.0;
    // Members are initialised in the order they are declared, so backend must stand above the
    // lease that receives it. The lambda reads clock through this, so a new value assigned by a
    // test counts from the lease's next reading.
    ClosedLidLease lease{backend, [this] { return clock; }};
};

TEST_F(LeaseTest, NewLeaseIsFreeWithDefaultSettingsAndTouchesNothing) {
    EXPECT_FALSE(lease.ownsOverride());
    EXPECT_FALSE(lease.onlyOnPower());
    EXPECT_EQ(lease.batteryLimit(), 20);
    // The expiry times written out below rest on this value, such as 100 + 20 = 120.
    EXPECT_EQ(ClosedLidLease::leaseSeconds, 20.0);
    EXPECT_EQ(backend->calls, Calls{});
}

TEST(LeaseConstruction, RefusesMissingBackendOrClock) {
    // Both are refused at construction, so the error shows up here and not at the first renewal or
    // check.
    EXPECT_THROW(ClosedLidLease(nullptr, [] { return 0.0; }), std::invalid_argument);
    EXPECT_THROW(ClosedLidLease(std::make_shared<RecordingBackend>(), nullptr),
                 std::invalid_argument);
}

// The clock starts at 100 and moves on by secondsPerBackendCall at each backend call. lastHeld is
// a reading at which the lease must still hold. firstExpired is the very moment of expiry, at
// which it must already end, so the limit itself counts as expired.
struct ExpiryCase {
    const char* name;
    double remainingSeconds;
    double secondsPerBackendCall;
    double lastHeld;
    double firstExpired;
};

// GoogleTest finds this by its name and signature and prints the row's name in messages; without
// it the struct would be shown as raw bytes.
void PrintTo(const ExpiryCase& c, std::ostream* os) {
    *os << c.name;
}

class LeaseExpiry : public LeaseTest, public ::testing::WithParamInterface<ExpiryCase> {};

TEST_P(LeaseExpiry, RenewalLastsTheShorterOfRequestAndLeaseFromTheClockAfterItsCalls) {
    const ExpiryCase& c = GetParam();
    // Runs on each backend call, so time passes during the renewal itself and the test can tell
    // whether expiry is counted from before or after those calls.
    backend->onCall = [&] { clock += c.secondsPerBackendCall; };

    renew(c.remainingSeconds);
    // Stops here on any other sequence, because the expected times of a slow backend hold for
    // exactly five calls.
    ASSERT_EQ(backend->calls, kFirstRenewal);

    backend->calls.clear();
    // The clock is set outright, not advanced, so the time the renewal's calls took does not shift
    // the two readings.
    clock = c.lastHeld;
    lease.check(true);
    // An unexpired, permitted lease is left alone without even a query.
    EXPECT_EQ(backend->calls, Calls{});
    EXPECT_TRUE(lease.ownsOverride());

    clock = c.firstExpired;
    lease.check(true);
    EXPECT_EQ(backend->calls, kRestore);
    EXPECT_FALSE(lease.ownsOverride());
    EXPECT_FALSE(backend->sleepOff);
    EXPECT_FALSE(backend->record);
}

// Expiry is the reading after the calls plus the smaller of the request and 20: 100 + min(300, 20)
// = 120, 100 + min(5, 20) = 105, 100 + min(0.5, 20) = 100.5. For the slow backend it is 105 + 20 =
// 125; counting from before the calls would give 120 and fail at lastHeld 124.9.
INSTANTIATE_TEST_SUITE_P(Cases, LeaseExpiry,
                         ::testing::Values(ExpiryCase{.name = "LongRequestIsCappedAtLeaseSeconds",
                                                      .remainingSeconds = 300,
                                                      .secondsPerBackendCall = 0,
                                                      .lastHeld = 119.9,
                                                      .firstExpired = 120.0},
                                           ExpiryCase{.name = "ExactlyLeaseSeconds",
                                                      .remainingSeconds = 20,
                                                      .secondsPerBackendCall = 0,
                                                      .lastHeld = 119.9,
                                                      .firstExpired = 120.0},
                                           ExpiryCase{.name = "ShortRequestShortensTheLease",
                                                      .remainingSeconds = 5,
                                                      .secondsPerBackendCall = 0,
                                                      .lastHeld = 104.9,
                                                      .firstExpired = 105.0},
                                           ExpiryCase{.name = "HalfASecond",
                                                      .remainingSeconds = 0.5,
                                                      .secondsPerBackendCall = 0,
                                                      .lastHeld = 100.4,
                                                      .firstExpired = 100.5},
                                           // Five calls of one second each: the clock reads 105
                                           // when the lease is armed.
                                           ExpiryCase{.name = "SlowBackendDoesNotShortenTheLease",
                                                      .remainingSeconds = 300,
                                                      .secondsPerBackendCall = 1,
                                                      .lastHeld = 124.9,
                                                      .firstExpired = 125.0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LeaseTest, RenewalOfHeldLeaseMovesExpiryFromTheNewReading) {
    struct Case {
        double remainingSeconds;
        double lastHeld;
        double firstExpired;
    };
    // At clock 110 on a lease held until 120: a long request extends it, a short one brings
    // the end forward.
    for (const Case c : {Case{300, 129.9, 130.0}, Case{5, 114.9, 115.0}}) {
        SCOPED_TRACE(c.remainingSeconds);
        // The first pass ends with an expired, Free lease and the clock at 130. Going back to 100
        // lets the second pass take a new lease that again runs until 120.
        clock = 100;
        makeHeld();
        clock = 110;
        // 110 + min(300, 20) = 130 in the first pass and 110 + min(5, 20) = 115 in the second,
        // which is earlier than the 120 already granted: the new end replaces the old one, it is
        // not the later of the two.
        renew(c.remainingSeconds);
        // A lease that is already held checks its record and that sleep is still off. Finding both
        // in order, it neither saves nor switches again.
        EXPECT_EQ(backend->calls, (Calls{kHasRecord, kSleepDisabled}));
        clock = c.lastHeld;
        lease.check(true);
        EXPECT_TRUE(lease.ownsOverride());
        clock = c.firstExpired;
        lease.check(true);
        EXPECT_FALSE(lease.ownsOverride());
    }
}

TEST(LeaseValidation, AcceptsOnlyKnownLimitsAndFinitePositiveTimes) {
    struct Case {
        std::int64_t batteryLimit;
        double remainingSeconds;
        bool valid;
    };
    constexpr double inf = std::numeric_limits<double>::infinity();
    // The accepted limits are 0 to 50 in steps of ten. A time must be finite and above zero: the
    // smallest denormal passes, while -0.0 equals zero and fails. NaN compares false with
    // everything, so a test that merely rejects values at or below zero would let it through.
    const Case cases[] = {
        {0, 300, true},
        {10, 300, true},
        {20, 300, true},
        {30, 300, true},
        {40, 300, true},
        {50, 300, true},
        {5, 300, false},
        {15, 300, false},
        {60, 300, false},
        {100, 300, false},
        {-10, 300, false},
        {std::numeric_limits<std::int64_t>::min(), 300, false},
        {std::numeric_limits<std::int64_t>::max(), 300, false},
        {20, 0.5, true},
        {20, std::numeric_limits<double>::denorm_min(), true},
        {20, std::numeric_limits<double>::max(), true},
        {20, 0.0, false},
        {20, -0.0, false},
        {20, -1, false},
        {20, -std::numeric_limits<double>::denorm_min(), false},
        {20, std::numeric_limits<double>::quiet_NaN(), false},
        {20, inf, false},
        {20, -inf, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.batteryLimit << " " << c.remainingSeconds);
        // A new backend and lease for each row, so a lease taken by one valid row does not turn
        // the next renewal into one of a held lease.
        auto backend = std::make_shared<RecordingBackend>();
        ClosedLidLease lease(backend, [] { return 100.0; });
        // The first argument is true because a new lease starts with false. Rows whose limit is
        // 20, the default, can therefore still show whether the settings were stored.
        EXPECT_EQ(outcome([&] { lease.renew(true, c.batteryLimit, c.remainingSeconds, true); }),
                  c.valid ? "ok" : "invalidRequest");
        EXPECT_EQ(lease.ownsOverride(), c.valid);
        // Validation comes before the first query, so a refused request leaves a Free lease's
        // machine untouched.
        EXPECT_EQ(backend->calls, c.valid ? kFirstRenewal : Calls{});
        // A refused request stores none of its settings.
        EXPECT_EQ(lease.onlyOnPower(), c.valid);
        EXPECT_EQ(lease.batteryLimit(), c.valid ? c.batteryLimit : 20);
    }
}

TEST_F(LeaseTest, SettingsAreStoredOnlyOnceValidatedAndPermitted) {
    lease.renew(true, 30, 300, true);
    EXPECT_TRUE(lease.onlyOnPower());
    EXPECT_EQ(lease.batteryLimit(), 30);

    // Besides being refused, this renewal restores and frees the lease taken above. The next calls
    // therefore start from Free, and that matters for the conflict: a held lease expects to find
    // sleep off, while a free one takes it for someone else's setting.
    EXPECT_EQ(outcome([&] { lease.renew(false, 50, 300, false); }), "power");
    EXPECT_EQ(outcome([&] { lease.renew(false, 15, 300, true); }), "invalidRequest");
    EXPECT_TRUE(lease.onlyOnPower());
    EXPECT_EQ(lease.batteryLimit(), 30);

    // A conflict comes after the settings were taken.
    backend->sleepOff = true;
    // Validation and permission both pass, so false and 40 are stored before the first query finds
    // sleep off. The error does not bring back true and 30.
    EXPECT_EQ(outcome([&] { lease.renew(false, 40, 300, true); }), "conflict");
    EXPECT_FALSE(lease.onlyOnPower());
    EXPECT_EQ(lease.batteryLimit(), 40);
}

TEST_F(LeaseTest, FailedRecoveryIsRetriedByTheNextCheck) {
    backend->sleepOff = true;
    backend->record = true;
    // The switch back on is logged but has no effect, and it throws nothing. The lease learns of
    // the failure from the query that follows.
    backend->ignoreSwitchOn = true;
    EXPECT_EQ(outcome([&] { lease.recovery(); }), "restoreFailed");
    // This lease was not renewed, yet it now owes a restoration, so it counts as owning the
    // override and keeps the record.
    EXPECT_TRUE(lease.ownsOverride());
    EXPECT_TRUE(backend->record);

    backend->ignoreSwitchOn = false;
    backend->calls.clear();
    // Permitted, and the clock has not moved: the retry of an owed restoration waits neither for
    // an expiry nor for a refusal.
    lease.check(true);
    EXPECT_EQ(backend->calls, kRestore);
    EXPECT_FALSE(lease.ownsOverride());
    EXPECT_FALSE(backend->sleepOff);
    EXPECT_FALSE(backend->record);
}

// Rethrows the stored exception to reach the object inside and returns its address, or nullptr
// when it is not a T. The pointer outlives the handler because the caller's exception_ptr keeps
// the object alive, so it may be used just as long as that exception_ptr exists.
template <class T>
const T* thrownObject(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const T& object) {
        return &object;
    } catch (...) {
        return nullptr;
    }
}

// Makes the backend throw the scripted object at four different points of the lease's work and
// compares addresses, not contents. An error that was wrapped, translated or thrown again as a
// copy would have the same text but another address.
template <class T>
void expectPassedUpAsIs(const std::exception_ptr& scripted) {
    // script arranges the failure before operation runs on a new, Free lease.
    struct Site {
        const char* name;
        std::function<void(RecordingBackend&)> script;
        std::function<void(ClosedLidLease&)> operation;
    };
    const Site sites[] = {
        {"first query", [&](RecordingBackend& b) { b.failNext(kSleepDisabled, scripted); },
         [](ClosedLidLease& l) { l.renew(false, 20, 300, true); }},
        {"arming", [&](RecordingBackend& b) { b.failNext(kSwitchOff, scripted); },
         [](ClosedLidLease& l) { l.renew(false, 20, 300, true); }},
        {"rollback",
         [&](RecordingBackend& b) {
             // A switch that does not take makes the renewal fail as "unavailable" and start its
             // rollback. The scripted error then strikes the removal of the record and must come
             // out in place of "unavailable".
             b.ignoreSwitchOff = true;
             b.failNext(kClear, scripted);
         },
         [](ClosedLidLease& l) { l.renew(false, 20, 300, true); }},
        {"recovery", [&](RecordingBackend& b) { b.failNext(kHasRecord, scripted); },
         [](ClosedLidLease& l) { l.recovery(); }},
    };
    for (const Site& site : sites) {
        SCOPED_TRACE(site.name);
        auto backend = std::make_shared<RecordingBackend>();
        ClosedLidLease lease(backend, [] { return 0.0; });
        site.script(*backend);
        // Holds the exception beyond the handler, so the object still exists when its address is
        // compared.
        std::exception_ptr thrown;
        try {
            site.operation(lease);
        } catch (...) {
            thrown = std::current_exception();
        }
        ASSERT_NE(thrownObject<T>(thrown), nullptr);
        EXPECT_EQ(thrownObject<T>(thrown), thrownObject<T>(scripted));
    }
}

TEST(LeaseErrors, BackendErrorsLeaveTheLeaseAsTheVeryObjectThrown) {
    // Tried with the tests' own fault type and with a standard one. std::system_error derives from
    // std::exception, so a handler for the base that threw its variable again would slice it;
    // thrownObject would then give nullptr.
    expectPassedUpAsIs<BackendFault>(fault(7));
    expectPassedUpAsIs<std::system_error>(std::make_exception_ptr(
        std::system_error(std::make_error_code(std::errc::permission_denied), "pmset")));
}

/// One row of the lease's state table: a starting state, what the machine does, one operation,
/// and everything that can be seen afterwards.
struct TransitionCase {
    const char* name;
    // "Free", "Held" or "Lapsing", the words state() returns; the field named to uses the same
    // ones.
    std::string from;
    // Runs once the starting state is reached, so its faults strike the operation and not the
    // set-up. It also gets the clock, which the expiry rows move. Null means that nothing is
    // changed.
    std::function<void(RecordingBackend&, double&)> script;
    std::function<void(ClosedLidLease&)> operation;
    std::string outcome;
    // The calls of the operation alone, in order; those of the set-up and of state() are not part
    // of it.
    Calls calls;
    std::string to;
    // What the fake machine shows at the end, whatever the lease believes: true means that sleep
    // is still switched off.
    bool sleepOffAfter;
    bool recordAfter;
};

void PrintTo(const TransitionCase& c, std::ostream* os) {
    *os << c.name;
}

class LeaseTransition : public LeaseTest, public ::testing::WithParamInterface<TransitionCase> {};

// Brings the lease to its starting state, lets the script change the machine or the clock, runs
// one operation and compares everything visible. A new fixture is made for each row, so rows do
// not influence one another.
TEST_P(LeaseTransition, MatchesStateTable) {
    const TransitionCase& c = GetParam();
    if (c.from == "Held") {
        makeHeld();
    } else if (c.from == "Lapsing") {
        makeLapsing();
    }
    // Asking state() here would settle a Lapsing lease.
    ASSERT_EQ(lease.ownsOverride(), c.from != "Free");
    backend->calls.clear();
    // An empty std::function tests false, so rows with a null script skip this; calling it would
    // throw std::bad_function_call.
    if (c.script) {
        c.script(*backend, clock);
    }

    EXPECT_EQ(outcome([&] { c.operation(lease); }), c.outcome);
    EXPECT_EQ(backend->calls, c.calls);
    EXPECT_EQ(backend->sleepOff, c.sleepOffAfter);
    EXPECT_EQ(backend->record, c.recordAfter);
    // Asked last because its watchdog step can log further calls and remove the record, which
    // would spoil the comparisons above.
    EXPECT_EQ(state(), c.to);
}

const auto renewValid = [](ClosedLidLease& l) { l.renew(false, 20, 300, true); };
// 15 is not an accepted limit, so this fails validation with "invalidRequest" even though it is
// permitted.
const auto renewInvalid = [](ClosedLidLease& l) { l.renew(false, 15, 300, true); };
// These are valid settings with the last argument false, so validation passes and the refusal is
// "power".
const auto renewRefused = [](ClosedLidLease& l) { l.renew(false, 20, 300, false); };
const auto checkPermitted = [](ClosedLidLease& l) { l.check(true); };
const auto checkRefused = [](ClosedLidLease& l) { l.check(false); };
const auto release = [](ClosedLidLease& l) { l.release(); };
const auto recovery = [](ClosedLidLease& l) { l.recovery(); };

/// Someone else's sleep setting, and a record an earlier run left behind.
std::function<void(RecordingBackend&, double&)> machine(bool sleepOff, bool record) {
    // Sets both values outright, which would wipe out what a Held or Lapsing set-up left, so it is
    // used for rows that start Free. The values are captured by copy because the returned function
    // runs long after this one has ended.
    return [=](RecordingBackend& b, double&) {
        b.sleepOff = sleepOff;
        b.record = record;
    };
}

std::function<void(RecordingBackend&, double&)> failing(const std::string& call, int id,
                                                        int skip = 0) {
    // skip is how many matching calls succeed before the one that fails: failing(kSleepDisabled,
    // 1, 1) lets the conflict query pass and strikes the second query, the one that begins the
    // arming.
    return [=](RecordingBackend& b, double&) { b.failNext(call, fault(id), skip); };
}

// From Free, a renewal that fails before its record is saved has nothing to undo and stays Free.
// Once the record is saved, a failure rolls back with the restoration sequence: switch on, query,
// remove the record. If the rollback works, the first error is reported and the lease is Free
// again; if not, the rollback's own error is reported and the lease is Lapsing. Release and check
// do nothing at all here, even when sleep is off, because that setting is not the lease's.
const TransitionCase kFromFree[] = {
    {.name = "RecoveryWithoutRecordLeavesOthersSettingAlone",
     .from = "Free",
     .script = machine(true, false),
     .operation = recovery,
     .outcome = "ok",
     .calls = {kHasRecord},
     .to = "Free",
     .sleepOffAfter = true,
     .recordAfter = false},
    {.name = "RecoveryWithRecordRestores",
     .from = "Free",
     .script = machine(true, true),
     .operation = recovery,
     .outcome = "ok",
     .calls = {kHasRecord, kSwitchOn, kSleepDisabled, kClear},
     .to = "Free",
     .sleepOffAfter = false,
     .recordAfter = false},
    {.name = "RecoveryWhenSleepStaysOffKeepsRecord",
     .from = "Free",
     .script = [](RecordingBackend& b,
                  double&) { b.sleepOff = b.record = b.ignoreSwitchOn = true; },
     .operation = recovery,
     .outcome = "restoreFailed",
     .calls = {kHasRecord, kSwitchOn, kSleepDisabled},
     .to = "Lapsing",
     .sleepOffAfter = true,
     .recordAfter = true},
    {.name = "RecoveryWhoseRecordCannotBeReadChangesNothing",
     .from = "Free",
     .script = failing(kHasRecord, 1),
     .operation = recovery,
     .outcome = "fault 1",
     .calls = {kHasRecord},
     .to = "Free",
     .sleepOffAfter = false,
     .recordAfter = false},
    {.name = "RecoveryWhoseRecordCannotBeRemoved",
     .from = "Free",
     .script =
         [](RecordingBackend& b, double&) {
             // The state an earlier run leaves behind when it ends with sleep still off. Recovery
             // switches sleep on and sees that it took, but the removal fails. It then asks
             // whether the record is still there; it is, so the fault goes up and the restoration
             // stays owed.
             b.sleepOff = b.record = true;
             b.failNext(kClear, fault(1));
         },
     .operation = recovery,
     .outcome = "fault 1",
     .calls = {kHasRecord, kSwitchOn, kSleepDisabled, kClear, kHasRecord},
     .to = "Lapsing",
     .sleepOffAfter = false,
     .recordAfter = true},
    {.name = "InvalidRenewal",
     .from = "Free",
     .script = nullptr,
     .operation = renewInvalid,
     .outcome = "invalidRequest",
     .calls = {},
     .to = "Free",
     .sleepOffAfter = false,
     .recordAfter = false},
    {.name = "RefusedRenewal",
     .from = "Free",
     .script = nullptr,
     .operation = renewRefused,
     .outcome = "power",
     .calls = {},
     .to = "Free",
     .sleepOffAfter = false,
     .recordAfter = false},
    {.name = "RenewalWhileSleepIsAlreadyOff",
     .from = "Free",
     .script = machine(true, false),
     .operation = renewValid,
     .outcome = "conflict",
     .calls = {kSleepDisabled},
     .to = "Free",
     .sleepOffAfter = true,
     .recordAfter = false},
    {.name = "RenewalWhoseFirstQueryFails",
     .from = "Free",
     .script = failing(kSleepDisabled, 1),
     .operation = renewValid,
     .outcome = "fault 1",
     .calls = {kSleepDisabled},
     .to = "Free",
     .sleepOffAfter = false,
     .recordAfter = false},
    {.name = "RenewalWhoseRecordCannotBeSaved",
     .from = "Free",
     .script = failing(kSave, 1),
     .operation = renewValid,
     .outcome = "fault 1",
     .calls = {kSleepDisabled, kSave},
     .to = "Free",
     .sleepOffAfter = false,
     .recordAfter = false},
    {.name = "RenewalTakesTheOverride",
     .from = "Free",
     .script = nullptr,
     .operation = renewValid,
     .outcome = "ok",
     .calls = kFirstRenewal,
     .to = "Held",
     .sleepOffAfter = true,
     .recordAfter = true},
    {.name = "RenewalWhoseSwitchDoesNotTakeRollsBack",
     .from = "Free",
     .script = [](RecordingBackend& b, double&) { b.ignoreSwitchOff = true; },
     .operation = renewValid,
     .outcome = "unavailable",
     .calls = {kSleepDisabled, kSave, kSleepDisabled, kSwitchOff, kSleepDisabled, kSwitchOn,
               kSleepDisabled, kClear},
     .to = "Free",
     .sleepOffAfter = false,
     .recordAfter = false},
    {.name = "RenewalWhoseSwitchFailsRollsBack",
     .from = "Free",
     .script = failing(kSwitchOff, 1),
     .operation = renewValid,
     .outcome = "fault 1",
     .calls = {kSleepDisabled, kSave, kSleepDisabled, kSwitchOff, kSwitchOn, kSleepDisabled,
               kClear},
     .to = "Free",
     .sleepOffAfter = false,
     .recordAfter = false},
    {.name = "RenewalWhoseArmingQueryFailsRollsBack",
     .from = "Free",
     .script = failing(kSleepDisabled, 1, 1),
     .operation = renewValid,
     .outcome = "fault 1",
     .calls = {kSleepDisabled, kSave, kSleepDisabled, kSwitchOn, kSleepDisabled, kClear},
     .to = "Free",
     .sleepOffAfter = false,
     .recordAfter = false},
    {.name = "RenewalWhoseRollbackFailsPassesUpTheRollbackError",
     .from = "Free",
     .script =
         [](RecordingBackend& b, double&) {
             // Fault 1 stops the arming and starts the rollback, whose first call then fails with
             // fault 2. The rollback ends there, before the query and the removal, so the record
             // stays. Fault 2 is the one reported, because it is the reason a restoration is still
             // owed.
             b.failNext(kSwitchOff, fault(1));
             b.failNext(kSwitchOn, fault(2));
         },
     .operation = renewValid,
     .outcome = "fault 2",
     .calls = {kSleepDisabled, kSave, kSleepDisabled, kSwitchOff, kSwitchOn},
     .to = "Lapsing",
     .sleepOffAfter = false,
     .recordAfter = true},
    {.name = "RenewalWhoseRollbackFindsSleepStillOff",
     .from = "Free",
     .script =
         [](RecordingBackend& b, double&) {
             // Skipping two queries, the conflict check and the start of the arming, makes the
             // third fail, the one that confirms the switch. By then sleep really is off. The
             // rollback's own query is the fourth and succeeds, but it finds sleep still off
             // because of the next line, so "restoreFailed" replaces fault 1.
             b.failNext(kSleepDisabled, fault(1), 2);
             b.ignoreSwitchOn = true;
         },
     .operation = renewValid,
     .outcome = "restoreFailed",
     .calls = {kSleepDisabled, kSave, kSleepDisabled, kSwitchOff, kSleepDisabled, kSwitchOn,
               kSleepDisabled},
     .to = "Lapsing",
     .sleepOffAfter = true,
     .recordAfter = true},
    {.name = "RenewalWhoseRollbackCannotRemoveTheRecord",
     .from = "Free",
     .script =
         [](RecordingBackend& b, double&) {
             // The confirming query still finds sleep on, so the arming ends as "unavailable". The
             // rollback switches on and checks without trouble, then cannot remove the record, and
             // fault 2 takes the place of "unavailable".
             b.ignoreSwitchOff = true;
             b.failNext(kClear, fault(2));
         },
     .operation = renewValid,
     .outcome = "fault 2",
     .calls = {kSleepDisabled, kSave, kSleepDisabled, kSwitchOff, kSleepDisabled, kSwitchOn,
               kSleepDisabled, kClear, kHasRecord},
     .to = "Lapsing",
     .sleepOffAfter = false,
     .recordAfter = true},
    {.name = "Release",
     .from = "Free",
     .script = machine(true, false),
     .operation = release,
     .outcome = "ok",
     .calls = {},
     .to = "Free",
     .sleepOffAfter = true,
     .recordAfter = false},
    {.name = "CheckPermitted",
     .from = "Free",
     .script = machine(true, false),
     .operation = checkPermitted,
     .outcome = "ok",
     .calls = {},
     .to = "Free",
     .sleepOffAfter = true,
     .recordAfter = false},
    {.name = "CheckRefused",
     .from = "Free",
     .script = machine(true, false),
     .operation = checkRefused,
     .outcome = "ok",
     .calls = {},
     .to = "Free",
     .sleepOffAfter = true,
     .recordAfter = false},
};

// These rows start at clock 100 with a lease until 120. A renewal asks for the record first and
// makes no conflict check, since sleep being off is the lease's own doing. Any renewal that fails,
// whether invalid, refused or stopped by the backend, also gives up the lease held so far: it
// restores, reporting the original error and ending Free, or, when the restoration fails, reports
// that error and ends Lapsing.
const TransitionCase kFromHeld[] = {
    {.name = "RenewalWhileSleepIsStillOff",
     .from = "Held",
     .script = nullptr,
     .operation = renewValid,
     .outcome = "ok",
     .calls = {kHasRecord, kSleepDisabled},
     .to = "Held",
     .sleepOffAfter = true,
     .recordAfter = true},
    {.name = "RenewalSavesAVanishedRecordFirst",
     .from = "Held",
     .script = [](RecordingBackend& b, double&) { b.record = false; },
     .operation = renewValid,
     .outcome = "ok",
     .calls = {kHasRecord, kSave, kSleepDisabled},
     .to = "Held",
     .sleepOffAfter = true,
     .recordAfter = true},
    {.name = "RenewalWhoseVanishedRecordCannotBeSavedAgainRestores",
     .from = "Held",
     .script =
         [](RecordingBackend& b, double&) {
             // The renewal notices the missing record and tries to save it again before anything
             // else, because sleep must not stay off without one. When the save fails, the lease
             // restores. Removing a record that is not there makes the lease ask whether one
             // exists; the answer is no, which counts as cleared. So the lease ends Free and fault
             // 1, from the save, is what the caller sees.
             b.record = false;
             b.failNext(kSave, fault(1));
         },
     .operation = renewValid,
     .outcome = "fault 1",
     .calls = {kHasRecord, kSave, kSwitchOn, kSleepDisabled, kClear, kHasRecord},
     .to = "Free",
     .sleepOffAfter = false,
     .recordAfter = false},
    {.name = "RenewalFindingAnUntrustedRecordRestores",
     .from = "Held",
     .script = failing(kHasRecord, 1),
     .operation = renewValid,
     .outcome = "fault 1",
     .calls = {kHasRecord, kSwitchOn, kSleepDisabled, kClear},
     .to = "Free",
     .sleepOffAfter = false,
     .recordAfter = false},
    {.name = "RenewalAfterSomeoneSwitchedSleepOn",
     .from = "Held",
     .script = [](RecordingBackend& b, double&) { b.sleepOff = false; },
     .operation = renewValid,
     .outcome = "ok",
     .calls = {kHasRecord, kSleepDisabled, kSwitchOff, kSleepDisabled},
     .to = "Held",
     .sleepOffAfter = true,
     .recordAfter = true},
    {.name = "InvalidRenewalRestores",
     .from = "Held",
     .script = nullptr,
     .operation = renewInvalid,
     .outcome = "invalidRequest",
     .calls = kRestore,
     .to = "Free",
     .sleepOffAfter = false,
     .recordAfter = false},
    {.name = "InvalidRenewalWhoseRestorationFindsSleepOff",
     .from = "Held",
     .script = [](RecordingBackend& b, double&) { b.ignoreSwitchOn = true; },
     .operation = renewInvalid,
     .outcome = "restoreFailed",
     .calls = {kSwitchOn, kSleepDisabled},
     .to = "Lapsing",
     .sleepOffAfter = true,
     .recordAfter = true},
    {.name = "RefusedRenewalRestores",
     .from = "Held",
     .script = nullptr,
     .operation = renewRefused,
     .outcome = "power",
     .calls = kRestore,
     .to = "Free",
     .sleepOffAfter = false,
     .recordAfter = false},
    {.name = "RefusedRenewalWhoseRestorationFails",
     .from = "Held",
     .script = failing(kSwitchOn, 1),
     .operation = renewRefused,
     .outcome = "fault 1",
     .calls = {kSwitchOn},
     .to = "Lapsing",
     .sleepOffAfter = true,
     .recordAfter = true},
    {.name = "RenewalWhoseArmingFailsRollsBack",
     .from = "Held",
     .script = failing(kSleepDisabled, 1),
     .operation = renewValid,
     .outcome = "fault 1",
     .calls = {kHasRecord, kSleepDisabled, kSwitchOn, kSleepDisabled, kClear},
     .to = "Free",
     .sleepOffAfter = false,
     .recordAfter = false},
    {.name = "RenewalWhoseRollbackFails",
     .from = "Held",
     .script =
         [](RecordingBackend& b, double&) {
             // The record is in place, so the next call is the arming's query, which fails with
             // fault 1. The restoration then fails at its first step with fault 2, which is
             // reported. Sleep is still off and the record is still there, so the lease ends
             // Lapsing and a later check can try again.
             b.failNext(kSleepDisabled, fault(1));
             b.failNext(kSwitchOn, fault(2));
         },
     .operation = renewValid,
     .outcome = "fault 2",
     .calls = {kHasRecord, kSleepDisabled, kSwitchOn},
     .to = "Lapsing",
     .sleepOffAfter = true,
     .recordAfter = true},
    {.name = "CheckJustBeforeExpiry",
     .from = "Held",
     .script = [](RecordingBackend&, double& clock) { clock = 119.9; },
     .operation = checkPermitted,
     .outcome = "ok",
     .calls = {},
     .to = "Held",
     .sleepOffAfter = true,
     .recordAfter = true},
    {.name = "CheckAtExpiry",
     .from = "Held",
     .script = [](RecordingBackend&, double& clock) { clock = 120.0; },
     .operation = checkPermitted,
     .outcome = "ok",
     .calls = kRestore,
     .to = "Free",
     .sleepOffAfter = false,
     .recordAfter = false},
    {.name = "CheckPastExpiry",
     .from = "Held",
     .script = [](RecordingBackend&, double& clock) { clock = 500.0; },
     .operation = checkPermitted,
     .outcome = "ok",
     .calls = kRestore,
     .to = "Free",
     .sleepOffAfter = false,
     .recordAfter = false},
    {.name = "CheckRefusedBeforeExpiry",
     .from = "Held",
     .script = nullptr,
     .operation = checkRefused,
     .outcome = "ok",
     .calls = kRestore,
     .to = "Free",
     .sleepOffAfter = false,
     .recordAfter = false},
    {.name = "CheckWhoseRestorationFindsSleepOff",
     .from = "Held",
     .script = [](RecordingBackend& b, double&) { b.ignoreSwitchOn = true; },
     .operation = checkRefused,
     .outcome = "restoreFailed",
     .calls = {kSwitchOn, kSleepDisabled},
     .to = "Lapsing",
     .sleepOffAfter = true,
     .recordAfter = true},
    {.name = "Release",
     .from = "Held",
     .script = nullptr,
     .operation = release,
     .outcome = "ok",
     .calls = kRestore,
     .to = "Free",
     .sleepOffAfter = false,
     .recordAfter = false},
    {.name = "ReleaseWhoseRecordCannotBeRemoved",
     .from = "Held",
     .script = failing(kClear, 1),
     .operation = release,
     .outcome = "fault 1",
     .calls = kRestoreKeepingTheRecord,
     .to = "Lapsing",
     .sleepOffAfter = false,
     .recordAfter = true},
    {.name = "ReleaseCountsAVanishedRecordAsCleared",
     .from = "Held",
     .script = [](RecordingBackend& b, double&) { b.record = false; },
     .operation = release,
     .outcome = "ok",
     .calls = kRestoreKeepingTheRecord,
     .to = "Free",
     .sleepOffAfter = false,
     .recordAfter = false},
    {.name = "ReleaseWhoseRecordCanNeitherBeRemovedNorExaminedPassesUpTheRemovalError",
     .from = "Held",
     .script =
         [](RecordingBackend& b, double&) {
             // The removal fails, and so does the question whether the record is still there. Not
             // knowing, the lease assumes that it is and stays Lapsing, which costs at most
             // another attempt; ending Free could leave a record that nothing would clear. The
             // caller gets fault 1, the failure that started it, not fault 2 from the follow-up
             // question.
             b.failNext(kClear, fault(1));
             b.failNext(kHasRecord, fault(2));
         },
     .operation = release,
     .outcome = "fault 1",
     .calls = kRestoreKeepingTheRecord,
     .to = "Lapsing",
     .sleepOffAfter = false,
     .recordAfter = true},
};

// Lapsing here: a release switched sleep back on but the record is still on disk.
const TransitionCase kFromLapsing[] = {
    {.name = "RenewalReArmsWithoutANewRecord",
     .from = "Lapsing",
     .script = nullptr,
     .operation = renewValid,
     .outcome = "ok",
     .calls = {kHasRecord, kSleepDisabled, kSwitchOff, kSleepDisabled},
     .to = "Held",
     .sleepOffAfter = true,
     .recordAfter = true},
    {.name = "InvalidRenewalRestores",
     .from = "Lapsing",
     .script = nullptr,
     .operation = renewInvalid,
     .outcome = "invalidRequest",
     .calls = kRestore,
     .to = "Free",
     .sleepOffAfter = false,
     .recordAfter = false},
    {.name = "RefusedRenewalWhoseRestorationFails",
     .from = "Lapsing",
     .script = failing(kClear, 1),
     .operation = renewRefused,
     .outcome = "fault 1",
     .calls = kRestoreKeepingTheRecord,
     .to = "Lapsing",
     .sleepOffAfter = false,
     .recordAfter = true},
    {.name = "RenewalWhoseArmingFailsRollsBack",
     .from = "Lapsing",
     .script = [](RecordingBackend& b, double&) { b.ignoreSwitchOff = true; },
     .operation = renewValid,
     .outcome = "unavailable",
     .calls = {kHasRecord, kSleepDisabled, kSwitchOff, kSleepDisabled, kSwitchOn, kSleepDisabled,
               kClear},
     .to = "Free",
     .sleepOffAfter = false,
     .recordAfter = false},
    {.name = "RenewalWhoseRollbackFails",
     .from = "Lapsing",
     .script =
         [](RecordingBackend& b, double&) {
             // Like a Held lease, a Lapsing one starts its renewal with the record and arms again
             // without a conflict check. Here the switch has no effect, so the confirming query
             // leads to "unavailable" and a rollback, and the next fault strikes that rollback's
             // first call. Sleep ends up on because the earlier release had already switched it
             // on, but the record remains, so the restoration is still owed.
             b.ignoreSwitchOff = true;
             b.failNext(kSwitchOn, fault(1));
         },
     .operation = renewValid,
     .outcome = "fault 1",
     .calls = {kHasRecord, kSleepDisabled, kSwitchOff, kSleepDisabled, kSwitchOn},
     .to = "Lapsing",
     .sleepOffAfter = false,
     .recordAfter = true},
    {.name = "CheckPermittedRetriesTheRestoration",
     .from = "Lapsing",
     .script = nullptr,
     .operation = checkPermitted,
     .outcome = "ok",
     .calls = kRestore,
     .to = "Free",
     .sleepOffAfter = false,
     .recordAfter = false},
    {.name = "CheckRefusedRetriesTheRestoration",
     .from = "Lapsing",
     .script = nullptr,
     .operation = checkRefused,
     .outcome = "ok",
     .calls = kRestore,
     .to = "Free",
     .sleepOffAfter = false,
     .recordAfter = false},
    {.name = "CheckWhoseRestorationFailsAgain",
     .from = "Lapsing",
     .script = failing(kClear, 1),
     .operation = checkPermitted,
     .outcome = "fault 1",
     .calls = kRestoreKeepingTheRecord,
     .to = "Lapsing",
     .sleepOffAfter = false,
     .recordAfter = true},
    {.name = "Release",
     .from = "Lapsing",
     .script = nullptr,
     .operation = release,
     .outcome = "ok",
     .calls = kRestore,
     .to = "Free",
     .sleepOffAfter = false,
     .recordAfter = false},
    {.name = "ReleaseWhoseRestorationFails",
     .from = "Lapsing",
     .script = failing(kSwitchOn, 1),
     .operation = release,
     .outcome = "fault 1",
     .calls = {kSwitchOn},
     .to = "Lapsing",
     .sleepOffAfter = false,
     .recordAfter = true},
};

// Turns the row's name into the last part of the test's name. GoogleTest accepts letters, digits
// and underscores there, so a row's name must not contain spaces or punctuation.
const auto caseName = [](const auto& info) { return std::string(info.param.name); };

// One instantiation for each starting state. Names must be unique within an instantiation, and
// rows such as "Release" occur in all three tables; the prefix keeps them apart, as in
// FromHeld/LeaseTransition.MatchesStateTable/Release.
INSTANTIATE_TEST_SUITE_P(FromFree, LeaseTransition, ::testing::ValuesIn(kFromFree), caseName);
INSTANTIATE_TEST_SUITE_P(FromHeld, LeaseTransition, ::testing::ValuesIn(kFromHeld), caseName);
INSTANTIATE_TEST_SUITE_P(FromLapsing, LeaseTransition, ::testing::ValuesIn(kFromLapsing), caseName);

} // namespace
} // namespace orvanta
