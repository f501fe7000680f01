/*
 * Drives a Helper through fake connections and checks its replies, its owner and the exact backend
 * calls it makes. A request or an end-of-connection notice only puts work on the fixture's
 * io_context; polling that queue serves the work, which reaches the fake backend and then the
 * reply callback. Clock, power answer, log and exit are fixture members behind the injected
 * callbacks, so a test moves time or changes policy by assigning a variable. State left by an
 * earlier run has to be set before start(), and connect() needs the helper that start() builds.
 */
#include "helper/Helper.h"

#include "HelperFakes.h"
#include "helper/StopSignals.h"

#include <asio/post.hpp>
#include <cmath>
#include <csignal>
#include <gtest/gtest.h>
#include <limits>
#include <stdexcept>
#include <utility>

namespace orvanta::test {
namespace {

using Calls = std::vector<std::string>;
using Strings = std::vector<std::string>;

// The calls of a renewal that takes a free lease. The record is saved before sleep is switched
// off, so a run that dies between the two steps still leaves the next start something to restore
// from; the last read confirms that the switch took.
const Strings firstRenewal = {"sleepDisabled", "saveRecoveryRecord", "sleepDisabled",
                              "setSleepDisabled(true)", "sleepDisabled"};
// The record is cleared only after the setting has been read back as on. If the switch does not
// take, the sequence stops at the read and the record survives for a retry.
const Strings restoration = {"setSleepDisabled(false)", "sleepDisabled", "clearRecoveryRecord"};

// Everything runs on the test's own thread, inside the polls of the queue. The helper is built on
// the queue and calls back into the members above it, so those are declared first and destroyed
// after it.
class HelperTest : public ::testing::Test {
protected:
    struct PowerQuestion {
        bool onlyOnPower;
        std::int64_t batteryLimit;
        bool operator==(const PowerQuestion&) const = default;
    };

    asio::io_context queue;
    std::shared_ptr<FakeBackend> backend = std::make_shared<FakeBackend>();
    // In seconds. It moves only when a test assigns it, so a 20 second lease taken at 100 lasts
    // until 120 however long the test really takes.
    double clock = 100;
    bool power = true;
    std::vector<PowerQuestion> powerAsked;
    Strings logs;
    std::vector<int> exits;
    std::shared_ptr<Helper> helper;
    std::vector<std::unique_ptr<FakeConnection>> connections;
    int handOverNotes = 0;
    bool handOverNoteFails = false;
    /// What the previous run left: a note that it handed its override over.
    bool handedOver = false;

    /// Builds the Helper and runs what is ready on its queue, the first watchdog tick, unless
    /// `runQueue` is false.
    void start(bool runQueue = true) {
        Helper::Dependencies dependencies;
        dependencies.backend = backend;
        // The callbacks capture the fixture and read its members when called, so a change to power
        // or clock after start() takes effect at the next question.
        dependencies.powerPermits = [this](bool onlyOnPower, std::int64_t batteryLimit) {
            powerAsked.push_back({onlyOnPower, batteryLimit});
            return power;
        };
        dependencies.now = [this] { return clock; };
        dependencies.log = [this](std::string_view text) { logs.emplace_back(text); };
        // Unlike a real exit this returns, so the helper lives on and one test can stop it several
        // times.
        dependencies.exit = [this](int status) { exits.push_back(status); };
        dependencies.noteHandOver = [this] {
            // Throws before counting, so handOverNotes holds successful notes only.
            if (handOverNoteFails) {
                throw std::runtime_error("cannot note");
            }
            ++handOverNotes;
        };
        // Reading the note uses it up: the first call after a test sets handedOver returns true,
        // the next one false.
        dependencies.takeHandOver = [this] { return std::exchange(handedOver, false); };
        helper = Helper::create(queue, std::move(dependencies));
        if (runQueue) {
            // poll() runs the handlers that are ready and returns without waiting for timers to
            // come due.
            queue.poll();
        }
    }

    FakeConnection& connect(uid_t uid = 501) {
        // Each connection is allocated separately, so the reference returned here stays valid when
        // the vector grows. It ends when a test clears connections.
        connections.push_back(std::make_unique<FakeConnection>(uid));
        EXPECT_TRUE(helper->shouldAcceptNewConnection(*connections.back()));
        return *connections.back();
    }

    static std::string text(bool success, const std::string& word) {
        return (success ? "true " : "false ") + word;
    }

    // The order differs from the protocol's: here seconds come before the limit, so renew(a, 20,
    // 5) asks for 20 seconds with limit 5.
    std::string renew(FakeConnection& peer, double seconds = 20, std::int64_t limit = 20,
                      bool onlyOnPower = false) {
        // Still "no reply" if the callback has not run by the end of the poll. The callback refers
        // to this local, so the answer has to arrive within the poll.
        std::string result = "no reply";
        peer.exported->renew(onlyOnPower, limit, seconds,
                             [&](bool success, std::string word) { result = text(success, word); });
        queue.poll();
        return result;
    }

    std::string release(FakeConnection& peer) {
        std::string result = "no reply";
        peer.exported->release(
            [&](bool success, std::string word) { result = text(success, word); });
        queue.poll();
        return result;
    }

    void tick() {
        // Posted rather than called directly, so that the tick runs on the queue, behind work
        // already waiting there.
        asio::post(queue, [this] { helper->tick(); });
        queue.poll();
    }

    void shutdown() {
        asio::post(queue, [this] { helper->shutdown(); });
        queue.poll();
    }

    // Calls the handler that the helper installed, as the end of a real connection would, then
    // serves whatever work the handler queued.
    void end(FakeConnection& peer, bool interrupted = false) {
        (interrupted ? peer.interruption : peer.invalidation)();
        queue.poll();
    }
};

TEST_F(HelperTest, AdmissionRefusesRootAndConfiguresEveryOtherConnection) {
    start();
    // Built by hand because connect() expects to be accepted. A refused connection has to stay
    // untouched: no requirement, no exported object, no handlers, not resumed.
    FakeConnection root(0);
    EXPECT_FALSE(helper->shouldAcceptNewConnection(root));
    EXPECT_EQ(root.requirement, "");
    EXPECT_EQ(root.exported, nullptr);
    EXPECT_FALSE(root.invalidation || root.interruption || root.resumed);

    FakeConnection& peer = connect(501);
    EXPECT_EQ(peer.requirement, "anchor apple generic and identifier \"com.kestrova.orvanta\" and "
                                "certificate leaf[subject.OU] = \"KESTROVA42\"");
    EXPECT_NE(peer.exported, nullptr);
    EXPECT_TRUE(peer.invalidation && peer.interruption && peer.resumed);
}

TEST_F(HelperTest, OneConnectionOwnsTheLeaseAtATime) {
    start();
    FakeConnection& a = connect();
    FakeConnection& b = connect(501); // the same user is another party on another connection
    backend->calls.clear();
    EXPECT_EQ(renew(a), "true active");
    EXPECT_EQ(backend->calls, firstRenewal);
    EXPECT_EQ(renew(b), "false conflict");
    // the owner is tested before the power policy and the values
    powerAsked.clear();
    EXPECT_EQ(renew(b, 0, 5), "false conflict");
    EXPECT_TRUE(powerAsked.empty());
    EXPECT_TRUE(backend->sleepOff);

    backend->calls.clear();
    // A release by a connection that is not the owner succeeds without a backend call, so a party
    // may release at any time without disturbing someone else's lease.
    EXPECT_EQ(release(b), "true ready");
    EXPECT_EQ(backend->calls, Calls{});
    EXPECT_TRUE(backend->sleepOff);
    EXPECT_EQ(renew(a), "true active"); // still A's
    // Renewing a lease already held only checks that the record and the setting are still in
    // place; nothing is saved or switched again.
    EXPECT_EQ(backend->calls, (Calls{"hasRecoveryRecord", "sleepDisabled"}));

    EXPECT_EQ(release(a), "true ready");
    EXPECT_FALSE(backend->sleepOff || backend->record);
    EXPECT_EQ(helper->owner(), std::nullopt);
    EXPECT_EQ(renew(b), "true active");
    EXPECT_EQ(release(a), "true ready");
    EXPECT_TRUE(backend->sleepOff); // B's lease untouched by A's release
}

TEST_F(HelperTest, ReleaseWithNothingHeldTouchesNothing) {
    start();
    backend->calls.clear();
    FakeConnection& a = connect();
    EXPECT_EQ(release(a), "true ready");
    EXPECT_EQ(backend->calls, Calls{});
}

TEST_F(HelperTest, FirstTickRestoresWhatACrashedRunLeftBehind) {
    backend->sleepOff = true;
    backend->record = true;
    start();
    // The record is what marks the disabled sleep as the helper's own doing. The first tick reads
    // it, finds it, and goes through the restoration.
    Calls expected = {"hasRecoveryRecord"};
    expected.insert(expected.end(), restoration.begin(), restoration.end());
    EXPECT_EQ(backend->calls, expected);
    EXPECT_FALSE(backend->sleepOff || backend->record);
    FakeConnection& a = connect();
    EXPECT_EQ(renew(a), "true active");
}

TEST_F(HelperTest, RenewalAheadOfTheFirstTickRecoversFirst) {
    backend->sleepOff = true;
    backend->record = true;
    // The queue has not run yet, so recovery and renewal both fall into the single poll inside
    // renew(). The expected list has 1 + 3 + 5 = 9 calls, which also shows that recovery runs once
    // and comes before the new record is saved.
    start(false);
    FakeConnection& a = connect();
    EXPECT_EQ(renew(a), "true active");
    Calls expected = {"hasRecoveryRecord"};
    expected.insert(expected.end(), restoration.begin(), restoration.end());
    expected.insert(expected.end(), firstRenewal.begin(), firstRenewal.end());
    EXPECT_EQ(backend->calls, expected);
    EXPECT_EQ(logs, Strings{});
}

TEST_F(HelperTest, RenewalsBeforeRecoveryAreUnavailableAndTicksRetryIt) {
    backend->record = true;
    backend->sleepOff = true;
    // Reading the record now throws, so the helper cannot tell whether there is anything to
    // restore and stays in recovery.
    backend->recordUnreadable = true;
    start();
    EXPECT_EQ(logs, Strings{"Orvanta closed-lid recovery will retry."});
    FakeConnection& a = connect();
    backend->calls.clear();
    EXPECT_EQ(renew(a), "false unavailable");
    // Limit 5 would otherwise be an invalid request. Getting "unavailable" shows that recovery is
    // tested before the values, and the empty lists below show that neither the backend nor the
    // power policy is consulted.
    EXPECT_EQ(renew(a, 20, 5), "false unavailable");
    EXPECT_EQ(backend->calls, Calls{});
    EXPECT_TRUE(powerAsked.empty());
    EXPECT_EQ(release(a), "true ready");

    tick();
    // One line from the tick in start() and one from this tick. The next failing tick makes three,
    // and the one that succeeds adds none.
    EXPECT_EQ(logs.size(), 2u);
    backend->recordUnreadable = false;
    backend->stuckOff = true; // the record is found, but restoring fails: still recovering
    tick();
    EXPECT_EQ(logs.size(), 3u);
    EXPECT_EQ(renew(a), "false unavailable");

    backend->stuckOff = false;
    tick();
    EXPECT_EQ(logs.size(), 3u);
    EXPECT_FALSE(backend->sleepOff || backend->record);
    EXPECT_EQ(renew(a), "true active");
}

TEST_F(HelperTest, RefusedRenewalsEndTheOwnersLease) {
    struct Case {
        const char* name;
        std::int64_t limit;
        double seconds;
        bool power;
        const char* reply;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Limits 20 and 30 are accepted in other tests, while 5, 60 and -10 are refused here.
    // Not-a-number has its own row because ordered comparisons with it are false, so a plain test
    // for seconds <= 0 would let it pass.
    const Case cases[] = {
        {.name = "limit 5",
         .limit = 5,
         .seconds = 20,
         .power = true,
         .reply = "false invalidRequest"},
        {.name = "limit 60",
         .limit = 60,
         .seconds = 20,
         .power = true,
         .reply = "false invalidRequest"},
        {.name = "limit -10",
         .limit = -10,
         .seconds = 20,
         .power = true,
         .reply = "false invalidRequest"},
        {.name = "zero seconds",
         .limit = 20,
         .seconds = 0,
         .power = true,
         .reply = "false invalidRequest"},
        {.name = "negative seconds",
         .limit = 20,
         .seconds = -1,
         .power = true,
         .reply = "false invalidRequest"},
        {.name = "not a number",
         .limit = 20,
         .seconds = nan,
         .power = true,
         .reply = "false invalidRequest"},
        {.name = "infinite",
         .limit = 20,
         .seconds = inf,
         .power = true,
         .reply = "false invalidRequest"},
        {.name = "power refused",
         .limit = 20,
         .seconds = 20,
         .power = false,
         .reply = "false power"},
    };
    start();
    FakeConnection& a = connect();
    FakeConnection& b = connect();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row has to begin with a lease held by a, so power is granted again before the row's
        // own answer is set. The renewal's power question is then cleared, leaving just the one
        // asked by the refused request.
        power = true;
        ASSERT_EQ(renew(a), "true active");
        power = c.power;
        powerAsked.clear();
        EXPECT_EQ(renew(a, c.seconds, c.limit, true), c.reply);
        // the power policy is asked with the values as received, before validation
        EXPECT_EQ(powerAsked, (std::vector<PowerQuestion>{{true, c.limit}}));
        EXPECT_EQ(helper->owner(), std::nullopt);
        EXPECT_FALSE(backend->sleepOff || backend->record);
        // on a free lease the refusal is the same and changes nothing
        EXPECT_EQ(renew(b, c.seconds, c.limit, true), c.reply);
        EXPECT_EQ(helper->owner(), std::nullopt);
    }
}

TEST_F(HelperTest, FailedRenewalKeepsTheOwnerWhileTheOverrideIsStillHeld) {
    start();
    FakeConnection& a = connect();
    FakeConnection& b = connect();
    ASSERT_EQ(renew(a), "true active");
    backend->stuckOff = true;
    // The invalid limit makes the helper give the lease up, but sleep stays off, so the reply
    // names the failed restoration instead of the bad request. Ownership has to outlast the
    // failure, or b could take a lease over an override that is not yet undone.
    EXPECT_EQ(renew(a, 20, 5), "false restoreFailed");
    EXPECT_NE(helper->owner(), std::nullopt);
    EXPECT_EQ(renew(b), "false conflict");
    tick();
    EXPECT_EQ(logs, Strings{"Orvanta closed-lid recovery will retry."});
    EXPECT_EQ(renew(b), "false conflict");
    backend->stuckOff = false;
    tick();
    EXPECT_EQ(helper->owner(), std::nullopt);
    EXPECT_EQ(renew(b), "true active");
}

TEST_F(HelperTest, RenewalErrorsFromOutsideTheLeaseAnswerUnavailable) {
    start();
    FakeConnection& a = connect();
    backend->saveFails = true;
    // The save comes before the switch, so when it throws, sleep has not been touched and no owner
    // is set.
    EXPECT_EQ(renew(a), "false unavailable");
    EXPECT_EQ(helper->owner(), std::nullopt);
    EXPECT_FALSE(backend->sleepOff);
}

TEST_F(HelperTest, SleepSwitchedOffBySomeoneElseIsAConflict) {
    start();
    // Sleep is off but there is no record, so the helper did not do it. It backs out after the
    // first read, since taking a lease here would later switch off a setting that belongs to
    // someone else.
    backend->sleepOff = true;
    FakeConnection& a = connect();
    backend->calls.clear();
    EXPECT_EQ(renew(a), "false conflict");
    EXPECT_EQ(backend->calls, Calls{"sleepDisabled"});
    EXPECT_EQ(helper->owner(), std::nullopt);
    EXPECT_TRUE(backend->sleepOff);
    EXPECT_FALSE(backend->record);
}

TEST_F(HelperTest, TheOwnersConnectionEndingGivesTheLeaseBack) {
    start();
    FakeConnection& a = connect();
    FakeConnection& b = connect();
    ASSERT_EQ(renew(a), "true active");
    end(b); // not the owner: nothing happens
    EXPECT_TRUE(backend->sleepOff);

    backend->stuckOff = true;
    end(a, true);
    // No caller is waiting for an answer when a connection ends, so the failure goes to the log.
    // The owner stays in place until a retry succeeds.
    EXPECT_EQ(logs, Strings{"Orvanta closed-lid release will retry."});
    EXPECT_EQ(renew(b), "false conflict");
    backend->stuckOff = false;
    end(a); // the second notice of the same connection retries
    EXPECT_FALSE(backend->sleepOff || backend->record);
    EXPECT_EQ(helper->owner(), std::nullopt);
    backend->calls.clear();
    end(a, true);
    EXPECT_EQ(backend->calls, Calls{});
    EXPECT_EQ(renew(b), "true active");
}

TEST_F(HelperTest, AnUnrenewedLeaseEndsAtTheFirstTickAtOrAfterItsExpiry) {
    start();
    FakeConnection& a = connect();
    FakeConnection& b = connect();
    ASSERT_EQ(renew(a, 300), "true active"); // held for 20 s only: until 120
    // The lease was taken at 100 and capped at 20 seconds, so it still holds at 119.9 and ends at
    // exactly 120. The second one is taken at 120 for 5 seconds, below the cap, and ends at 125.
    clock = 119.9;
    tick();
    EXPECT_TRUE(backend->sleepOff);
    EXPECT_EQ(renew(b), "false conflict");
    clock = 120;
    tick();
    EXPECT_FALSE(backend->sleepOff || backend->record);
    EXPECT_EQ(helper->owner(), std::nullopt);
    EXPECT_EQ(renew(a, 5), "true active"); // a new lease, until 125
    clock = 125;
    tick();
    EXPECT_FALSE(backend->sleepOff);
}

TEST_F(HelperTest, TickEndsALeaseThePowerPolicyNoLongerPermits) {
    start();
    FakeConnection& a = connect();
    ASSERT_EQ(renew(a, 20, 30, true), "true active");
    powerAsked.clear();
    tick();
    EXPECT_TRUE(backend->sleepOff);
    power = false;
    tick();
    // The ticks ask with the values of the owner's last renewal, true and 30: once while power is
    // granted and once when it is refused.
    EXPECT_EQ(powerAsked, (std::vector<PowerQuestion>{{true, 30}, {true, 30}}));
    EXPECT_FALSE(backend->sleepOff || backend->record);
    EXPECT_EQ(helper->owner(), std::nullopt);
    powerAsked.clear();
    tick(); // nothing held: no probe
    EXPECT_TRUE(powerAsked.empty());
}

TEST_F(HelperTest, FailedReleaseKeepsTheOwnerUntilATickRestores) {
    start();
    FakeConnection& a = connect();
    FakeConnection& b = connect();
    ASSERT_EQ(renew(a), "true active");
    backend->stuckOff = true;
    EXPECT_EQ(release(a), "false restoreFailed");
    EXPECT_EQ(logs, Strings{}); // reported to the caller, not logged
    EXPECT_EQ(renew(b), "false conflict");
    backend->stuckOff = false;
    // The tick finds a lease that is being given up and finishes the restoration, without a second
    // release from a.
    tick();
    EXPECT_EQ(helper->owner(), std::nullopt);
    EXPECT_FALSE(backend->sleepOff || backend->record);
    EXPECT_EQ(renew(b), "true active");
}

TEST_F(HelperTest, StopExitsOnceSleepIsRestored) {
    start();
    shutdown();
    // With nothing held there is nothing to restore, so the stop exits at once.
    EXPECT_EQ(exits, std::vector<int>{0});

    FakeConnection& a = connect();
    ASSERT_EQ(renew(a), "true active");
    backend->stuckOff = true;
    shutdown();
    // The list still holds only the first exit: while sleep cannot be restored, a stop does not
    // end the process. The record stays too, so a later run could still recover.
    EXPECT_EQ(exits, std::vector<int>{0});
    EXPECT_EQ(logs, Strings{"Orvanta closed-lid shutdown restoration will retry."});
    EXPECT_TRUE(backend->record);
    tick();
    EXPECT_EQ(logs.back(), "Orvanta closed-lid recovery will retry.");
    EXPECT_EQ(renew(a), "true active"); // the owner may re-arm meanwhile
    backend->stuckOff = false;
    shutdown();
    EXPECT_EQ(exits, (std::vector<int>{0, 0}));
    EXPECT_FALSE(backend->sleepOff || backend->record);
}

TEST_F(HelperTest, StopBeforeRecoveryLeavesTheRecordForTheNextStart) {
    backend->record = true;
    backend->sleepOff = true;
    backend->recordUnreadable = true;
    start();
    // Recovery has not succeeded, so this stop does not wait for it. It exits with 0 and leaves
    // both the setting and the record as they were.
    shutdown();
    EXPECT_EQ(exits, std::vector<int>{0});
    EXPECT_TRUE(backend->record && backend->sleepOff);
}

TEST_F(HelperTest, TermAndIntSignalsRunTheStopOnTheQueue) {
    start();
    // Kept in a local for the whole test so that the handlers stay installed while the signals are
    // raised.
    auto signals = installStopSignals(helper);
    for (int signal : {SIGTERM, SIGINT}) {
        exits.clear();
        std::raise(signal);
        // the signal reaches the queue through Asio's own reactor work first
        for (int step = 0; step < 10 && exits.empty(); ++step) {
            queue.run_one_for(std::chrono::seconds(1));
        }
        EXPECT_EQ(exits, std::vector<int>{0}) << signal;
    }
}

TEST_F(HelperTest, RepliesComeInPostingOrder) {
    start();
    FakeConnection& a = connect();
    FakeConnection& b = connect();
    Strings replies;
    auto record = [&](const char* who) {
        // The inner callback outlives this call, so it copies who and refers only to replies,
        // which lives until the test ends.
        return [&replies, who](bool success, std::string word) {
            replies.push_back(std::string(who) + " " + text(success, word));
        };
    };
    a.exported->renew(false, 20, 20, record("a"));
    // Refused because a's renewal is served first. After a's release, b's second renewal finds the
    // lease free.
    b.exported->renew(false, 20, 20, record("b"));
    a.exported->release(record("a"));
    b.exported->renew(false, 20, 20, record("b"));
    b.exported->release(record("b"));
    EXPECT_TRUE(replies.empty()); // nothing runs off the queue
    queue.poll();
    EXPECT_EQ(replies, (Strings{"a true active", "b false conflict", "a true ready",
                                "b true active", "b true ready"}));
}

TEST_F(HelperTest, WatchdogHoldsTheHelperOnlyWeakly) {
    start();
    std::weak_ptr<Helper> weak = helper;
    helper.reset();
    // The helper dies with its last outside reference, before the queue runs again. A pending
    // watchdog tick that owned it would keep it alive here.
    EXPECT_TRUE(weak.expired());
}

TEST_F(HelperTest, WorkOfAConnectionThatEndedBeforeItWasServedSwitchesNothing) {
    start();
    FakeConnection& a = connect();
    FakeConnection& b = connect();
    Strings replies;
    auto record = [&](const char* who) {
        return [&replies, who](bool success, std::string word) {
            replies.push_back(std::string(who) + " " + text(success, word));
        };
    };
    backend->calls.clear();
    a.exported->renew(false, 20, 20, record("a"));
    a.exported->release(record("a"));
    // The connection ends after its requests were queued but before they are served. The renewal
    // is refused although it was posted first, so the ending counts at once and does not wait its
    // turn in the queue.
    a.invalidation();
    queue.poll();
    EXPECT_EQ(replies, (Strings{"a false unavailable", "a true ready"}));
    EXPECT_EQ(backend->calls, Calls{});
    EXPECT_EQ(helper->owner(), std::nullopt);
    EXPECT_EQ(renew(b), "true active") << "the lease was never taken";
}

TEST_F(HelperTest, RenewalsAndReleasesWaitingTogetherSwitchForTheStateTheyEndIn) {
    start();
    FakeConnection& a = connect();
    FakeConnection& b = connect();
    Strings replies;
    auto record = [&](const char* who) {
        return [&replies, who](bool success, std::string word) {
            replies.push_back(std::string(who) + " " + text(success, word));
        };
    };
    // Picks out the switching calls and empties the backend's list, so each use covers only what
    // happened since the one before.
    const auto switches = [&] {
        Calls made;
        for (const std::string& call : backend->calls) {
            if (call.starts_with("setSleepDisabled")) {
                made.push_back(call);
            }
        }
        backend->calls.clear();
        return made;
    };
    backend->calls.clear();
    // Seven requests wait together. Switched one by one they would take seven calls, off and on
    // three times and then off for b. A release with work behind it puts the restoration off, so
    // the next renewal finds sleep already off and one call is enough.
    for (int pair = 0; pair < 3; ++pair) {
        a.exported->renew(false, 20, 20, record("a"));
        a.exported->release(record("a"));
    }
    b.exported->renew(false, 20, 20, record("b"));
    queue.poll();
    EXPECT_EQ(replies, (Strings{"a true active", "a true ready", "a true active", "a true ready",
                                "a true active", "a true ready", "b true active"}));
    EXPECT_EQ(switches(), Calls{"setSleepDisabled(true)"}) << "switched off once, kept off for b";
    EXPECT_EQ(renew(a), "false conflict") << "b holds it";

    // Ending with a release: switched back on once nothing waits any more.
    b.exported->release(record("b"));
    a.exported->renew(false, 20, 20, record("a"));
    a.exported->release(record("a"));
    queue.poll();
    EXPECT_EQ(switches(), Calls{"setSleepDisabled(false)"});
    EXPECT_EQ(helper->owner(), std::nullopt);

    // A restoration that fails then is the last owner's lapsing lease, retried by the ticks.
    ASSERT_EQ(renew(a), "true active");
    backend->stuckOff = true;
    // The release of b waits behind this one, so the restoration is again put off and its failure
    // is logged. A lone release that fails answers restoreFailed to its caller and logs nothing.
    a.exported->release(record("a"));
    b.exported->release(record("b"));
    queue.poll();
    EXPECT_EQ(logs, Strings{"Orvanta closed-lid release will retry."});
    EXPECT_EQ(renew(b), "false conflict");
    backend->stuckOff = false;
    tick();
    EXPECT_EQ(helper->owner(), std::nullopt);
    EXPECT_FALSE(backend->sleepOff || backend->record);
}

TEST_F(HelperTest, AHandOverLeavesSleepOffForTheNextRunWhichKeepsItUntilARenewalTakesItUp) {
    start();
    FakeConnection& a = connect();
    ASSERT_EQ(renew(a), "true active");
    backend->calls.clear();
    asio::post(queue, [this] { helper->handOver(); });
    queue.poll();
    EXPECT_EQ(exits, std::vector<int>{Helper::handOverStatus});
    EXPECT_EQ(handOverNotes, 1);
    // A hand-over skips the restoration on purpose: the override and its record stay for the next
    // process, and the exit status tells this ending from a plain stop.
    EXPECT_EQ(backend->calls, Calls{}) << "nothing switched";
    EXPECT_TRUE(backend->sleepOff && backend->record);

    // The next run over the same machine: its start takes the override over, switching nothing.
    exits.clear();
    connections.clear();
    helper.reset();
    // Set by hand, because the fake note only counts and does not carry over. The backend object
    // is shared by both runs and plays the part of the machine.
    handedOver = true;
    start();
    EXPECT_TRUE(backend->sleepOff && backend->record);
    // The new run reads the record and the setting, finds both in place and leaves them alone.
    EXPECT_EQ(backend->calls, (Calls{"hasRecoveryRecord", "sleepDisabled"}));
    FakeConnection& b = connect();
    EXPECT_EQ(renew(b), "true active");
    EXPECT_TRUE(helper->owner().has_value());
    // Taken up, it is released as any lease is.
    EXPECT_EQ(release(b), "true ready");
    EXPECT_FALSE(backend->sleepOff || backend->record);

    // Without a note, a record left behind is a crashed run's, restored at once.
    ASSERT_EQ(renew(b), "true active");
    connections.clear();
    helper.reset();
    // The earlier start used up the note, so this one finds a record without a note and restores
    // sleep.
    start();
    EXPECT_FALSE(backend->sleepOff || backend->record);
}

TEST_F(HelperTest, AHandOverThatCannotBeNotedIsAStop) {
    start();
    FakeConnection& a = connect();
    ASSERT_EQ(renew(a), "true active");
    handOverNoteFails = true;
    asio::post(queue, [this] { helper->handOver(); });
    queue.poll();
    // Without a note the next run would take the record for a crashed run's, so the helper
    // restores sleep itself and exits with the ordinary status.
    EXPECT_EQ(exits, std::vector<int>{0});
    EXPECT_FALSE(backend->sleepOff || backend->record);

    // With nothing held there is nothing to note: the process just makes way for the next.
    exits.clear();
    // Noting would still throw, so reaching handOverStatus shows that no note is attempted when no
    // lease is held.
    start();
    asio::post(queue, [this] { helper->handOver(); });
    queue.poll();
    EXPECT_EQ(exits, std::vector<int>{Helper::handOverStatus});
}

} // namespace
} // namespace orvanta::test
