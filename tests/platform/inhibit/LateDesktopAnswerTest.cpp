// A desktop session manager that answers Inhibit just after the app's call limit, a service of
// the test's own on a private session bus beside a fake logind on a private system bus: no
// real desktop can be made to answer late on purpose.
#include "platform/inhibit/SleepInhibitor.h"
#include "tests/platform/bus/FakeBusService.h"
#include "tests/platform/bus/PrivateBus.h"
#include "tests/support/RunLoopUntil.h"
#include "tests/support/TempDir.h"

#include <asio/io_context.hpp>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace orvanta {
namespace {

using namespace std::chrono_literals;
using Calls = std::vector<std::string>;

// The inhibitor's own limit and the fake's delay are both derived from this, so the answer stays
// late if the value is changed.
constexpr auto callLimit = 1000ms;

/// org.gnome.SessionManager whose Inhibit answers with a new cookie `delay` after the call
/// came in; records "Inhibit why -> 1 late" when it answers and "Uninhibit 1".
class LateSessionManager : public test::FakeBusService {
public:
    LateSessionManager(const std::string& address, std::chrono::milliseconds delay)
        : FakeBusService(address, "org.gnome.SessionManager"), delay_(delay) {
        // Static because sd-bus reads a vtable in place for as long as the object is registered.
        // The signature "susu" must match the four reads in inhibit().
        static const sd_bus_vtable vtable[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_METHOD("Inhibit", "susu", "u", &LateSessionManager::inhibit, 0),
            SD_BUS_METHOD("Uninhibit", "u", "", &LateSessionManager::uninhibit, 0),
            SD_BUS_VTABLE_END,
        };
        serve("/org/gnome/SessionManager", "org.gnome.SessionManager", vtable);
    }
    ~LateSessionManager() override {
        leave();
        // Calls still unanswered hold the reference that inhibit() took on them, and nothing else
        // would release it.
        for (auto& call : waiting_) {
            sd_bus_message_unref(call.message);
        }
    }

    /// Inhibit calls that came in, answered or not.
    std::size_t asked() const { return asked_; }

    // Counts cookies granted and not yet given back. It takes the lock because betweenTurns() and
    // uninhibit() change the list.
    std::size_t held() const {
        std::lock_guard lock(heldMutex_);
        return cookies_.size();
    }

private:
    struct Waiting {
        sd_bus_message* message;
        std::string why;
        std::chrono::steady_clock::time_point due;
    };

    // Parks the call instead of answering it. The positive result tells sd-bus that the call is
    // handled, so no reply goes out until betweenTurns() sends one.
    static int inhibit(sd_bus_message* message, void* userdata, sd_bus_error*) {
        auto* self = static_cast<LateSessionManager*>(userdata);
        const char* application = nullptr;
        const char* why = nullptr;
        std::uint32_t window = 0;
        std::uint32_t flags = 0;
        if (sd_bus_message_read(message, "susu", &application, &window, &why, &flags) < 0) {
            return -EINVAL;
        }
        ++self->asked_;
        // sd-bus only lends the message to the handler, so a reference keeps it alive for the
        // later reply. The reason points into the message and is copied into a string.
        self->waiting_.push_back(Waiting{sd_bus_message_ref(message), why,
                                         std::chrono::steady_clock::now() + self->delay_});
        return 1;
    }

    static int uninhibit(sd_bus_message* message, void* userdata, sd_bus_error*) {
        auto* self = static_cast<LateSessionManager*>(userdata);
        std::uint32_t cookie = 0;
        if (sd_bus_message_read(message, "u", &cookie) < 0) {
            return -EINVAL;
        }
        {
            // The cookie goes before the call is recorded, so a test that has seen "Uninhibit 1"
            // in the log finds held() already lowered.
            std::lock_guard lock(self->heldMutex_);
            std::erase(self->cookies_, cookie);
        }
        self->record("Uninhibit " + std::to_string(cookie));
        return sd_bus_reply_method_return(message, "");
    }

    // Answers each parked call whose time has come and keeps the rest. With a delay of 1300 ms, a
    // call that came in at 0 is kept on a turn at 1200 ms and gets its cookie on the first turn
    // from 1300 ms on.
    void betweenTurns() override {
        const auto now = std::chrono::steady_clock::now();
        std::vector<Waiting> later;
        for (auto& call : waiting_) {
            if (call.due > now) {
                later.push_back(call);
                continue;
            }
            const std::uint32_t cookie = nextCookie_++;
            {
                // Listed and recorded before the reply is sent, so an Uninhibit that follows the
                // reply finds its cookie and comes later in the log.
                std::lock_guard lock(heldMutex_);
                cookies_.push_back(cookie);
            }
            record("Inhibit " + call.why + " -> " + std::to_string(cookie) + " late");
            sd_bus_reply_method_return(call.message, "u", cookie);
            sd_bus_message_unref(call.message);
        }
        waiting_ = std::move(later);
    }

    std::chrono::milliseconds delay_;
    std::vector<Waiting> waiting_;
    std::atomic<std::size_t> asked_{0};
    // Never reused, so the log tells a retry's grant from the first one: "-> 1 late", then "-> 2
    // late".
    std::uint32_t nextCookie_ = 1;
    std::vector<std::uint32_t> cookies_;
    // Guards cookies_ alone; asked_ is atomic, and the parked calls are touched without a lock.
    mutable std::mutex heldMutex_;
};

// Members are destroyed in reverse order, so the inhibitor goes before the loop it runs on, and
// the services before their buses and the folder.
class LateDesktopAnswerTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directory(folder.path() / "system");
        std::filesystem::create_directory(folder.path() / "session");
        systemBus = std::make_unique<test::PrivateBus>(folder.path() / "system");
        sessionBus = std::make_unique<test::PrivateBus>(folder.path() / "session");
        // Both addresses are set before the inhibitor is made, so that it finds the private buses
        // and not the machine's own.
        setenv("DBUS_SYSTEM_BUS_ADDRESS", systemBus->address().c_str(), 1);
        setenv("DBUS_SESSION_BUS_ADDRESS", sessionBus->address().c_str(), 1);
        logind = std::make_unique<test::FakeLogind>(systemBus->address());
        // 1000 ms + 300 ms: the answer leaves 1300 ms after the call, when the inhibitor has
        // already given up on it.
        manager = std::make_unique<LateSessionManager>(sessionBus->address(), callLimit + 300ms);
        // A backoff of ten minutes keeps retries out of the tests that expect exactly one Inhibit.
        startInhibitor(600000ms);
    }

    // Replaces any inhibitor already there, on the same loop. The change callback does nothing
    // because the tests poll the state instead.
    void startInhibitor(std::chrono::milliseconds backoff) {
        inhibitor = makeSystemSleepInhibitor(
            context, [] {}, InhibitorTiming{callLimit, backoff});
    }

    // Compares the whole log since the manager was made, so an extra or reordered call keeps it
    // from matching.
    bool callsBecome(const Calls& calls) {
        return test::runLoopUntil(context, [&] { return manager->calls() == calls; });
    }

    test::TempDir folder;
    std::unique_ptr<test::PrivateBus> systemBus;
    std::unique_ptr<test::PrivateBus> sessionBus;
    std::unique_ptr<test::FakeLogind> logind;
    std::unique_ptr<LateSessionManager> manager;
    asio::io_context context;
    std::unique_ptr<SleepInhibitor> inhibitor;
};

TEST_F(LateDesktopAnswerTest, ACookieGrantedAfterTheCallLimitIsGivenBackAtOnce) {
    inhibitor->want(KeepAwake{"Wake lease: build", false});
    EXPECT_TRUE(callsBecome({"Inhibit Wake lease: build -> 1 late", "Uninhibit 1"}));
    EXPECT_EQ(manager->held(), 0u);
    // One lock is not enough: with the desktop's side missing, the inhibitor does not claim to
    // prevent sleep, although logind's lock is open.
    EXPECT_FALSE(inhibitor->preventingSleep());
    EXPECT_EQ(inhibitor->pauseReason(),
              "the desktop session answered too late; what it granted was given back at once");
    EXPECT_EQ(logind->openLocks(), 1u) << "logind's lock is held all the same";
}

TEST_F(LateDesktopAnswerTest, ACookieGrantedAfterTheAppGaveUpWantingItIsGivenBackToo) {
    inhibitor->want(KeepAwake{"Keep-awake session, work profile", false});
    // Given up while the call is under way, as `orvantactl stop` right after a start does.
    ASSERT_TRUE(test::runLoopUntil(context, [&] { return manager->asked() == 1; }));
    // The call cannot be taken back, so its cookie arrives with nobody wanting it and would stay
    // held if the late answer were ignored.
    inhibitor->want(std::nullopt);
    EXPECT_TRUE(callsBecome({"Inhibit Keep-awake session, work profile -> 1 late", "Uninhibit 1"}));
    EXPECT_EQ(manager->held(), 0u);
}

TEST_F(LateDesktopAnswerTest, EachRetryOfALateServiceIsGivenBackAndToldTheSameWay) {
    // Short enough for a second attempt to happen within the test, unlike the ten minutes from
    // SetUp().
    startInhibitor(1500ms);
    const KeepAwake wanted{"Wake lease: build", false};
    inhibitor->want(wanted);
    ASSERT_TRUE(callsBecome({"Inhibit Wake lease: build -> 1 late", "Uninhibit 1"}));
    const std::string tooLate =
        "the desktop session answered too late; what it granted was given back at once";
    // Waits for the final reason before collecting starts, as an earlier one would end up in the
    // set too.
    ASSERT_TRUE(test::runLoopUntil(context, [&] { return inhibitor->pauseReason() == tooLate; }));

    // Asked again once the service has been left alone for a while, as the app's refresh does.
    std::set<std::string> reasons;
    // Every poll asks again, yet the log may gain just one more Inhibit and Uninhibit pair. The
    // reason is read right after each request, so wording that changed even briefly during the
    // retry would add a second entry to the set.
    EXPECT_TRUE(test::runLoopUntil(context, [&] {
        inhibitor->want(wanted);
        reasons.insert(inhibitor->pauseReason());
        return manager->calls().size() == 4;
    }));
    EXPECT_TRUE(callsBecome({"Inhibit Wake lease: build -> 1 late", "Uninhibit 1",
                             "Inhibit Wake lease: build -> 2 late", "Uninhibit 2"}));
    EXPECT_EQ(manager->held(), 0u);
    EXPECT_EQ(reasons, (std::set<std::string>{tooLate})) << "one reason, not a new one per retry";
}

} // namespace
} // namespace orvanta
