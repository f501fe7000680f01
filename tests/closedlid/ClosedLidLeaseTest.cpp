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

const std::string kSleepDisabled = "sleepDisabled";
const std::string kSwitchOff = "setSleepDisabled(true)";
const std::string kSwitchOn = "setSleepDisabled(false)";
const std::string kHasRecord = "hasRecoveryRecord";
const std::string kSave = "saveRecoveryRecord";
const std::string kClear = "clearRecoveryRecord";

const Calls kFirstRenewal = {kSleepDisabled, kSave, kSleepDisabled, kSwitchOff, kSleepDisabled};
const Calls kRestore = {kSwitchOn, kSleepDisabled, kClear};
// The removal failed, and the record it could not remove is still there.
const Calls kRestoreKeepingTheRecord = {kSwitchOn, kSleepDisabled, kClear, kHasRecord};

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
        return std::string(rawValue(error.failure()));
    } catch (const BackendFault& error) {
        return "fault " + std::to_string(error.id);
    } catch (const std::exception& error) {
        return std::string("other: ") + error.what();
    }
}

class LeaseTest : public ::testing::Test {
protected:
    /// Renews with settings the lease accepts; the clock stays where it is.
    void renew(double remainingSeconds = 300) { lease.renew(false, 20, remainingSeconds, true); }

    /// Held at clock 100 until 120: sleep off, record on disk.
    void makeHeld() {
        renew();
        backend->calls.clear();
    }

    /// Owes a restoration: a release switched sleep back on but could not remove the record.
    void makeLapsing() {
        renew();
        backend->failNext(kClear, fault(99));
        EXPECT_EQ(outcome([&] { lease.release(); }), "fault 99");
        backend->calls.clear();
    }

    /// Free, Held or Lapsing. Held and Lapsing are told apart by a watchdog step before the
    /// expiry, so this is the last thing a test asks.
    std::string state() {
        if (!lease.ownsOverride()) {
            return "Free";
        }
        const auto before = backend->calls.size();
        outcome([&] { lease.check(true); });
        return backend->calls.size() == before ? "Held" : "Lapsing";
    }

    std::shared_ptr<RecordingBackend> backend = std::make_shared<RecordingBackend>();
    double clock = 100.0;
    ClosedLidLease lease{backend, [this] { return clock; }};
};

TEST_F(LeaseTest, NewLeaseIsFreeWithDefaultSettingsAndTouchesNothing) {
    EXPECT_FALSE(lease.ownsOverride());
    EXPECT_FALSE(lease.onlyOnPower());
    EXPECT_EQ(lease.batteryLimit(), 20);
    EXPECT_EQ(ClosedLidLease::leaseSeconds, 20.0);
    EXPECT_EQ(backend->calls, Calls{});
}

TEST(LeaseConstruction, RefusesMissingBackendOrClock) {
    EXPECT_THROW(ClosedLidLease(nullptr, [] { return 0.0; }), std::invalid_argument);
    EXPECT_THROW(ClosedLidLease(std::make_shared<RecordingBackend>(), nullptr),
                 std::invalid_argument);
}

struct ExpiryCase {
    const char* name;
    double remainingSeconds;
    double secondsPerBackendCall;
    double lastHeld;
    double firstExpired;
};

void PrintTo(const ExpiryCase& c, std::ostream* os) {
    *os << c.name;
}

class LeaseExpiry : public LeaseTest, public ::testing::WithParamInterface<ExpiryCase> {};

TEST_P(LeaseExpiry, RenewalLastsTheShorterOfRequestAndLeaseFromTheClockAfterItsCalls) {
    const ExpiryCase& c = GetParam();
    backend->onCall = [&] { clock += c.secondsPerBackendCall; };

    renew(c.remainingSeconds);
    ASSERT_EQ(backend->calls, kFirstRenewal);

    backend->calls.clear();
    clock = c.lastHeld;
    lease.check(true);
    EXPECT_EQ(backend->calls, Calls{});
    EXPECT_TRUE(lease.ownsOverride());

    clock = c.firstExpired;
    lease.check(true);
    EXPECT_EQ(backend->calls, kRestore);
    EXPECT_FALSE(lease.ownsOverride());
    EXPECT_FALSE(backend->sleepOff);
    EXPECT_FALSE(backend->record);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LeaseExpiry,
    ::testing::Values(ExpiryCase{"LongRequestIsCappedAtLeaseSeconds", 300, 0, 119.9, 120.0},
                      ExpiryCase{"ExactlyLeaseSeconds", 20, 0, 119.9, 120.0},
                      ExpiryCase{"ShortRequestShortensTheLease", 5, 0, 104.9, 105.0},
                      ExpiryCase{"HalfASecond", 0.5, 0, 100.4, 100.5},
                      // Five calls of one second each: the clock reads 105 when the lease is
                      // armed.
                      ExpiryCase{"SlowBackendDoesNotShortenTheLease", 300, 1, 124.9, 125.0}),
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
        clock = 100;
        makeHeld();
        clock = 110;
        renew(c.remainingSeconds);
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
        auto backend = std::make_shared<RecordingBackend>();
        ClosedLidLease lease(backend, [] { return 100.0; });
        EXPECT_EQ(outcome([&] { lease.renew(true, c.batteryLimit, c.remainingSeconds, true); }),
                  c.valid ? "ok" : "invalidRequest");
        EXPECT_EQ(lease.ownsOverride(), c.valid);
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

    EXPECT_EQ(outcome([&] { lease.renew(false, 50, 300, false); }), "power");
    EXPECT_EQ(outcome([&] { lease.renew(false, 15, 300, true); }), "invalidRequest");
    EXPECT_TRUE(lease.onlyOnPower());
    EXPECT_EQ(lease.batteryLimit(), 30);

    // A conflict comes after the settings were taken.
    backend->sleepOff = true;
    EXPECT_EQ(outcome([&] { lease.renew(false, 40, 300, true); }), "conflict");
    EXPECT_FALSE(lease.onlyOnPower());
    EXPECT_EQ(lease.batteryLimit(), 40);
}

TEST_F(LeaseTest, FailedRecoveryIsRetriedByTheNextCheck) {
    backend->sleepOff = true;
    backend->record = true;
    backend->ignoreSwitchOn = true;
    EXPECT_EQ(outcome([&] { lease.recovery(); }), "restoreFailed");
    EXPECT_TRUE(lease.ownsOverride());
    EXPECT_TRUE(backend->record);

    backend->ignoreSwitchOn = false;
    backend->calls.clear();
    lease.check(true);
    EXPECT_EQ(backend->calls, kRestore);
    EXPECT_FALSE(lease.ownsOverride());
    EXPECT_FALSE(backend->sleepOff);
    EXPECT_FALSE(backend->record);
}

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

template <class T>
void expectPassedUpAsIs(const std::exception_ptr& scripted) {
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
    expectPassedUpAsIs<BackendFault>(fault(7));
    expectPassedUpAsIs<std::system_error>(std::make_exception_ptr(
        std::system_error(std::make_error_code(std::errc::permission_denied), "pmset")));
}

/// One row of the lease's state table: a starting state, what the machine does, one operation,
/// and everything that can be seen afterwards.
struct TransitionCase {
    const char* name;
    std::string from;
    std::function<void(RecordingBackend&, double&)> script;
    std::function<void(ClosedLidLease&)> operation;
    std::string outcome;
    Calls calls;
    std::string to;
    bool sleepOffAfter;
    bool recordAfter;
};

void PrintTo(const TransitionCase& c, std::ostream* os) {
    *os << c.name;
}

class LeaseTransition : public LeaseTest, public ::testing::WithParamInterface<TransitionCase> {};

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
    if (c.script) {
        c.script(*backend, clock);
    }

    EXPECT_EQ(outcome([&] { c.operation(lease); }), c.outcome);
    EXPECT_EQ(backend->calls, c.calls);
    EXPECT_EQ(backend->sleepOff, c.sleepOffAfter);
    EXPECT_EQ(backend->record, c.recordAfter);
    EXPECT_EQ(state(), c.to);
}

const auto renewValid = [](ClosedLidLease& l) { l.renew(false, 20, 300, true); };
const auto renewInvalid = [](ClosedLidLease& l) { l.renew(false, 15, 300, true); };
const auto renewRefused = [](ClosedLidLease& l) { l.renew(false, 20, 300, false); };
const auto checkPermitted = [](ClosedLidLease& l) { l.check(true); };
const auto checkRefused = [](ClosedLidLease& l) { l.check(false); };
const auto release = [](ClosedLidLease& l) { l.release(); };
const auto recovery = [](ClosedLidLease& l) { l.recovery(); };

/// Someone else's sleep setting, and a record an earlier run left behind.
std::function<void(RecordingBackend&, double&)> machine(bool sleepOff, bool record) {
    return [=](RecordingBackend& b, double&) {
        b.sleepOff = sleepOff;
        b.record = record;
    };
}

std::function<void(RecordingBackend&, double&)> failing(const std::string& call, int id,
                                                        int skip = 0) {
    return [=](RecordingBackend& b, double&) { b.failNext(call, fault(id), skip); };
}

const TransitionCase kFromFree[] = {
    {"RecoveryWithoutRecordLeavesOthersSettingAlone",
     "Free",
     machine(true, false),
     recovery,
     "ok",
     {kHasRecord},
     "Free",
     true,
     false},
    {"RecoveryWithRecordRestores",
     "Free",
     machine(true, true),
     recovery,
     "ok",
     {kHasRecord, kSwitchOn, kSleepDisabled, kClear},
     "Free",
     false,
     false},
    {"RecoveryWhenSleepStaysOffKeepsRecord",
     "Free",
     [](RecordingBackend& b, double&) { b.sleepOff = b.record = b.ignoreSwitchOn = true; },
     recovery,
     "restoreFailed",
     {kHasRecord, kSwitchOn, kSleepDisabled},
     "Lapsing",
     true,
     true},
    {"RecoveryWhoseRecordCannotBeReadChangesNothing",
     "Free",
     failing(kHasRecord, 1),
     recovery,
     "fault 1",
     {kHasRecord},
     "Free",
     false,
     false},
    {"RecoveryWhoseRecordCannotBeRemoved",
     "Free",
     [](RecordingBackend& b, double&) {
         b.sleepOff = b.record = true;
         b.failNext(kClear, fault(1));
     },
     recovery,
     "fault 1",
     {kHasRecord, kSwitchOn, kSleepDisabled, kClear, kHasRecord},
     "Lapsing",
     false,
     true},
    {"InvalidRenewal", "Free", nullptr, renewInvalid, "invalidRequest", {}, "Free", false, false},
    {"RefusedRenewal", "Free", nullptr, renewRefused, "power", {}, "Free", false, false},
    {"RenewalWhileSleepIsAlreadyOff",
     "Free",
     machine(true, false),
     renewValid,
     "conflict",
     {kSleepDisabled},
     "Free",
     true,
     false},
    {"RenewalWhoseFirstQueryFails",
     "Free",
     failing(kSleepDisabled, 1),
     renewValid,
     "fault 1",
     {kSleepDisabled},
     "Free",
     false,
     false},
    {"RenewalWhoseRecordCannotBeSaved",
     "Free",
     failing(kSave, 1),
     renewValid,
     "fault 1",
     {kSleepDisabled, kSave},
     "Free",
     false,
     false},
    {"RenewalTakesTheOverride", "Free", nullptr, renewValid, "ok", kFirstRenewal, "Held", true,
     true},
    {"RenewalWhoseSwitchDoesNotTakeRollsBack",
     "Free",
     [](RecordingBackend& b, double&) { b.ignoreSwitchOff = true; },
     renewValid,
     "unavailable",
     {kSleepDisabled, kSave, kSleepDisabled, kSwitchOff, kSleepDisabled, kSwitchOn, kSleepDisabled,
      kClear},
     "Free",
     false,
     false},
    {"RenewalWhoseSwitchFailsRollsBack",
     "Free",
     failing(kSwitchOff, 1),
     renewValid,
     "fault 1",
     {kSleepDisabled, kSave, kSleepDisabled, kSwitchOff, kSwitchOn, kSleepDisabled, kClear},
     "Free",
     false,
     false},
    {"RenewalWhoseArmingQueryFailsRollsBack",
     "Free",
     failing(kSleepDisabled, 1, 1),
     renewValid,
     "fault 1",
     {kSleepDisabled, kSave, kSleepDisabled, kSwitchOn, kSleepDisabled, kClear},
     "Free",
     false,
     false},
    {"RenewalWhoseRollbackFailsPassesUpTheRollbackError",
     "Free",
     [](RecordingBackend& b, double&) {
         b.failNext(kSwitchOff, fault(1));
         b.failNext(kSwitchOn, fault(2));
     },
     renewValid,
     "fault 2",
     {kSleepDisabled, kSave, kSleepDisabled, kSwitchOff, kSwitchOn},
     "Lapsing",
     false,
     true},
    {"RenewalWhoseRollbackFindsSleepStillOff",
     "Free",
     [](RecordingBackend& b, double&) {
         b.failNext(kSleepDisabled, fault(1), 2);
         b.ignoreSwitchOn = true;
     },
     renewValid,
     "restoreFailed",
     {kSleepDisabled, kSave, kSleepDisabled, kSwitchOff, kSleepDisabled, kSwitchOn, kSleepDisabled},
     "Lapsing",
     true,
     true},
    {"RenewalWhoseRollbackCannotRemoveTheRecord",
     "Free",
     [](RecordingBackend& b, double&) {
         b.ignoreSwitchOff = true;
         b.failNext(kClear, fault(2));
     },
     renewValid,
     "fault 2",
     {kSleepDisabled, kSave, kSleepDisabled, kSwitchOff, kSleepDisabled, kSwitchOn, kSleepDisabled,
      kClear, kHasRecord},
     "Lapsing",
     false,
     true},
    {"Release", "Free", machine(true, false), release, "ok", {}, "Free", true, false},
    {"CheckPermitted", "Free", machine(true, false), checkPermitted, "ok", {}, "Free", true, false},
    {"CheckRefused", "Free", machine(true, false), checkRefused, "ok", {}, "Free", true, false},
};

const TransitionCase kFromHeld[] = {
    {"RenewalWhileSleepIsStillOff",
     "Held",
     nullptr,
     renewValid,
     "ok",
     {kHasRecord, kSleepDisabled},
     "Held",
     true,
     true},
    {"RenewalSavesAVanishedRecordFirst",
     "Held",
     [](RecordingBackend& b, double&) { b.record = false; },
     renewValid,
     "ok",
     {kHasRecord, kSave, kSleepDisabled},
     "Held",
     true,
     true},
    {"RenewalWhoseVanishedRecordCannotBeSavedAgainRestores",
     "Held",
     [](RecordingBackend& b, double&) {
         b.record = false;
         b.failNext(kSave, fault(1));
     },
     renewValid,
     "fault 1",
     {kHasRecord, kSave, kSwitchOn, kSleepDisabled, kClear, kHasRecord},
     "Free",
     false,
     false},
    {"RenewalFindingAnUntrustedRecordRestores",
     "Held",
     failing(kHasRecord, 1),
     renewValid,
     "fault 1",
     {kHasRecord, kSwitchOn, kSleepDisabled, kClear},
     "Free",
     false,
     false},
    {"RenewalAfterSomeoneSwitchedSleepOn",
     "Held",
     [](RecordingBackend& b, double&) { b.sleepOff = false; },
     renewValid,
     "ok",
     {kHasRecord, kSleepDisabled, kSwitchOff, kSleepDisabled},
     "Held",
     true,
     true},
    {"InvalidRenewalRestores", "Held", nullptr, renewInvalid, "invalidRequest", kRestore, "Free",
     false, false},
    {"InvalidRenewalWhoseRestorationFindsSleepOff",
     "Held",
     [](RecordingBackend& b, double&) { b.ignoreSwitchOn = true; },
     renewInvalid,
     "restoreFailed",
     {kSwitchOn, kSleepDisabled},
     "Lapsing",
     true,
     true},
    {"RefusedRenewalRestores", "Held", nullptr, renewRefused, "power", kRestore, "Free", false,
     false},
    {"RefusedRenewalWhoseRestorationFails",
     "Held",
     failing(kSwitchOn, 1),
     renewRefused,
     "fault 1",
     {kSwitchOn},
     "Lapsing",
     true,
     true},
    {"RenewalWhoseArmingFailsRollsBack",
     "Held",
     failing(kSleepDisabled, 1),
     renewValid,
     "fault 1",
     {kHasRecord, kSleepDisabled, kSwitchOn, kSleepDisabled, kClear},
     "Free",
     false,
     false},
    {"RenewalWhoseRollbackFails",
     "Held",
     [](RecordingBackend& b, double&) {
         b.failNext(kSleepDisabled, fault(1));
         b.failNext(kSwitchOn, fault(2));
     },
     renewValid,
     "fault 2",
     {kHasRecord, kSleepDisabled, kSwitchOn},
     "Lapsing",
     true,
     true},
    {"CheckJustBeforeExpiry",
     "Held",
     [](RecordingBackend&, double& clock) { clock = 119.9; },
     checkPermitted,
     "ok",
     {},
     "Held",
     true,
     true},
    {"CheckAtExpiry", "Held", [](RecordingBackend&, double& clock) { clock = 120.0; },
     checkPermitted, "ok", kRestore, "Free", false, false},
    {"CheckPastExpiry", "Held", [](RecordingBackend&, double& clock) { clock = 500.0; },
     checkPermitted, "ok", kRestore, "Free", false, false},
    {"CheckRefusedBeforeExpiry", "Held", nullptr, checkRefused, "ok", kRestore, "Free", false,
     false},
    {"CheckWhoseRestorationFindsSleepOff",
     "Held",
     [](RecordingBackend& b, double&) { b.ignoreSwitchOn = true; },
     checkRefused,
     "restoreFailed",
     {kSwitchOn, kSleepDisabled},
     "Lapsing",
     true,
     true},
    {"Release", "Held", nullptr, release, "ok", kRestore, "Free", false, false},
    {"ReleaseWhoseRecordCannotBeRemoved", "Held", failing(kClear, 1), release, "fault 1",
     kRestoreKeepingTheRecord, "Lapsing", false, true},
    {"ReleaseCountsAVanishedRecordAsCleared", "Held",
     [](RecordingBackend& b, double&) { b.record = false; }, release, "ok",
     kRestoreKeepingTheRecord, "Free", false, false},
    {"ReleaseWhoseRecordCanNeitherBeRemovedNorExaminedPassesUpTheRemovalError", "Held",
     [](RecordingBackend& b, double&) {
         b.failNext(kClear, fault(1));
         b.failNext(kHasRecord, fault(2));
     },
     release, "fault 1", kRestoreKeepingTheRecord, "Lapsing", false, true},
};

// Lapsing here: a release switched sleep back on but the record is still on disk.
const TransitionCase kFromLapsing[] = {
    {"RenewalReArmsWithoutANewRecord",
     "Lapsing",
     nullptr,
     renewValid,
     "ok",
     {kHasRecord, kSleepDisabled, kSwitchOff, kSleepDisabled},
     "Held",
     true,
     true},
    {"InvalidRenewalRestores", "Lapsing", nullptr, renewInvalid, "invalidRequest", kRestore, "Free",
     false, false},
    {"RefusedRenewalWhoseRestorationFails", "Lapsing", failing(kClear, 1), renewRefused, "fault 1",
     kRestoreKeepingTheRecord, "Lapsing", false, true},
    {"RenewalWhoseArmingFailsRollsBack",
     "Lapsing",
     [](RecordingBackend& b, double&) { b.ignoreSwitchOff = true; },
     renewValid,
     "unavailable",
     {kHasRecord, kSleepDisabled, kSwitchOff, kSleepDisabled, kSwitchOn, kSleepDisabled, kClear},
     "Free",
     false,
     false},
    {"RenewalWhoseRollbackFails",
     "Lapsing",
     [](RecordingBackend& b, double&) {
         b.ignoreSwitchOff = true;
         b.failNext(kSwitchOn, fault(1));
     },
     renewValid,
     "fault 1",
     {kHasRecord, kSleepDisabled, kSwitchOff, kSleepDisabled, kSwitchOn},
     "Lapsing",
     false,
     true},
    {"CheckPermittedRetriesTheRestoration", "Lapsing", nullptr, checkPermitted, "ok", kRestore,
     "Free", false, false},
    {"CheckRefusedRetriesTheRestoration", "Lapsing", nullptr, checkRefused, "ok", kRestore, "Free",
     false, false},
    {"CheckWhoseRestorationFailsAgain", "Lapsing", failing(kClear, 1), checkPermitted, "fault 1",
     kRestoreKeepingTheRecord, "Lapsing", false, true},
    {"Release", "Lapsing", nullptr, release, "ok", kRestore, "Free", false, false},
    {"ReleaseWhoseRestorationFails",
     "Lapsing",
     failing(kSwitchOn, 1),
     release,
     "fault 1",
     {kSwitchOn},
     "Lapsing",
     false,
     true},
};

const auto caseName = [](const auto& info) { return std::string(info.param.name); };

INSTANTIATE_TEST_SUITE_P(FromFree, LeaseTransition, ::testing::ValuesIn(kFromFree), caseName);
INSTANTIATE_TEST_SUITE_P(FromHeld, LeaseTransition, ::testing::ValuesIn(kFromHeld), caseName);
INSTANTIATE_TEST_SUITE_P(FromLapsing, LeaseTransition, ::testing::ValuesIn(kFromLapsing), caseName);

} // namespace
} // namespace orvanta
