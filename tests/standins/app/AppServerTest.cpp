// The app's request handling driven without a socket, on an event loop run in-process, with a
// sleep inhibitor that records what it is asked.

#include "standins/app/AppServer.h"

#include "FakeSleepInhibitor.h"
#include "platform/base/UserAccount.h"
#include "platform/prefs/PreferencesFile.h"
#include "platform/urlhandler/UrlHandlerChannel.h"
#include "standins/app/ReceiptMessages.h"
#include "standins/app/SleepLockAdvice.h"
#include "tests/support/FakeHelperSocket.h"
#include "tests/support/RunLoopUntil.h"
#include "tests/support/TempDir.h"

#include <chrono>
#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orvanta {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::FakeSleepInhibitor;

// Each test begins with a running app on an empty folder and an inhibitor that grants what it is
// asked unless the test says otherwise. The server is declared after the folder, loop and record
// it works on, so it is destroyed before them.
class AppServerTest : public ::testing::Test {
protected:
    AppServerTest() { startApp(""); }

    void startApp(const std::string& helperSocket) {
        // The old server has to be gone before the new one is built. Otherwise make_unique would
        // construct the second while the first was still alive, and both would use the same
        // preferences file and inhibitor record.
        server.reset();
        server = std::make_unique<AppServer>(
            context, AppServer::Paths{home.path() / "preferences.plist", helperSocket},
            FakeSleepInhibitor::factoryFor(inhibitor));
        // The notice belongs to one server object, so it has to be set again for each new one.
        // Without it offer() would never learn that a waiting request may be repeated.
        server->onReady([this] { readied = true; });
    }

    /// Hands `url` to the app as the URL handler server does: offered again whenever the app
    /// says it may be, until it is answered.
    UrlAnswer offer(const std::string& url, RequesterProcess& requester) {
        // The same requester object goes along with each attempt, as the URL handler server would
        // do for one connection. If no notice comes before the loop gives up, notYet is returned
        // and the caller's check fails instead of hanging.
        UrlAnswer answer = server->handle(url, requester);
        while (answer == UrlAnswer::notYet) {
            // Cleared before the loop runs, so that a notice left from an earlier request does not
            // end this wait at once.
            readied = false;
            if (!test::runLoopUntil(context, [&] { return readied; })) {
                break;
            }
            answer = server->handle(url, requester);
        }
        return answer;
    }

    /// Hands `url` to the app as one tool does, one request after the other.
    UrlAnswer request(const std::string& url) {
        // Each call carries this process's own identifier, so requests made one after the other
        // count as one tool's. A different identifier would have to wait while the previous
        // receipt is kept in place.
        RequesterProcess tool{::getpid()};
        return offer(url, tool);
    }

    // Reads the file afresh on each call, so the tests see what a tool would see and not the
    // server's inner state.
    json published(std::string_view key) {
        const auto values = readPreferencesFile(home.path() / "preferences.plist");
        const auto found = values.find(std::string(key));
        return found == values.end() ? json() : json::parse(found->second.bytes);
    }
    json status() { return published("externalSessionStatus"); }

    /// Runs the loop until the published status has `key` equal to `value`.
    bool statusBecomes(const std::string& key, const json& value) {
        // The status may not be written yet or may lack the key. Both are checked before indexing,
        // because reading an absent key from a const json object is undefined behaviour. The
        // result is false when the value does not turn up before the loop gives up.
        return test::runLoopUntil(context, [&] {
            const json session = status();
            return session.is_object() && session.contains(key) && session[key] == value;
        });
    }

    test::TempDir home;
    asio::io_context context;
    test::InhibitorRecord inhibitor;
    std::unique_ptr<AppServer> server;
    bool readied = false;
};

// Follows one lock through two sessions. The second start replaces the first and changes what the
// lock says, but the lock is not given back in between, which is why a single release is counted
// after the stop.
TEST_F(AppServerTest, HoldsTheLockForAManualSessionAndGivesItBackAtStop) {
    EXPECT_TRUE(inhibitor.holds.empty()) << "nothing to keep awake for yet";
    ASSERT_EQ(request("orvanta://start?request=S&minutes=5&profile=work"), UrlAnswer::handled);
    // The flag beside the text says whether the display is kept on too. It is false for the work
    // profile and true for the presentation profile started further down.
    EXPECT_EQ(inhibitor.holds, (std::vector<std::pair<std::string, bool>>{
                                   {"Keep-awake session, work profile", false}}));
    // The lock lands after the receipt, and the status follows it.
    EXPECT_TRUE(statusBecomes("preventingSleep", true));
    auto session = status();
    EXPECT_EQ(session["active"], true);
    // A pause reason is published only while the session is on without its lock, so it has to be
    // gone once the lock is held.
    EXPECT_FALSE(session.contains("pauseReason"));

    ASSERT_EQ(request("orvanta://start?request=S2&minutes=0&profile=presentation"),
              UrlAnswer::handled);
    EXPECT_EQ(inhibitor.holds.back(),
              std::make_pair(std::string("Keep-awake session, presentation profile"), true));

    ASSERT_EQ(request("orvanta://stop?request=P"), UrlAnswer::handled);
    EXPECT_EQ(inhibitor.releases, 1);
    EXPECT_FALSE(inhibitor.held);
    EXPECT_EQ(status()["active"], false);
    EXPECT_EQ(status()["preventingSleep"], false);
}

TEST_F(AppServerTest, ARefusedLockLeavesTheSessionActiveButPausedAndIsTriedAgain) {
    inhibitor.refusal = "logind cannot be reached.";
    ASSERT_EQ(request("orvanta://start?request=S&minutes=5"), UrlAnswer::handled);
    EXPECT_TRUE(statusBecomes("pauseReason", "logind cannot be reached."));
    auto session = status();
    EXPECT_EQ(session["active"], true);
    EXPECT_EQ(session["preventingSleep"], false);
    EXPECT_EQ(session["pauseReason"], "logind cannot be reached.");
    EXPECT_EQ(session["reasons"], json::array()) << "reasons say why the session is on";
    // The receipt tells whether the command was carried out. The session did start, so it is a
    // success even though the lock was refused.
    EXPECT_EQ(published("externalCommandReceipt")["success"], true);
    // The refusal has to land before it is lifted, or the first answer is already a grant.
    ASSERT_TRUE(test::runLoopUntil(context, [&] { return inhibitor.answers > 0; }));

    // The next refresh asks again; once the lock is granted, the truth is published.
    const std::size_t asked = inhibitor.holds.size();
    inhibitor.refusal.reset();
    EXPECT_TRUE(statusBecomes("preventingSleep", true));
    EXPECT_GT(inhibitor.holds.size(), asked);
    session = status();
    EXPECT_FALSE(session.contains("pauseReason"));
}

// The text on the lock follows the set of leases: one name, then both, then the one that is left.
// Changing it is a new hold and not a release, so the count of releases stays at 0 until the last
// lease goes.
TEST_F(AppServerTest, WakeLeasesNameTheLockAndTheLastOneGivesItBack) {
    ASSERT_EQ(request("orvanta://lease-acquire?request=A&name=backup&ttl=600"), UrlAnswer::handled);
    EXPECT_EQ(inhibitor.holds.back().first, "Wake lease: backup");
    // The receipt's value is the lease's identifier, which the release has to quote. It is read
    // now because the next request overwrites the receipt.
    const std::string first = published("externalCommandReceipt")["value"];
    ASSERT_EQ(request("orvanta://lease-acquire?request=B&name=nightly%20build&ttl=600"),
              UrlAnswer::handled);
    EXPECT_EQ(inhibitor.holds.back().first, "Wake leases: backup, nightly build");
    const std::string second = published("externalCommandReceipt")["value"];
    EXPECT_EQ(status()["automatic"], true);
    EXPECT_TRUE(statusBecomes("preventingSleep", true));

    ASSERT_EQ(request("orvanta://lease-release?request=C&id=" + first), UrlAnswer::handled);
    EXPECT_EQ(inhibitor.holds.back().first, "Wake lease: nightly build");
    EXPECT_EQ(inhibitor.releases, 0);
    ASSERT_EQ(request("orvanta://lease-release?request=D&id=" + second), UrlAnswer::handled);
    EXPECT_EQ(inhibitor.releases, 1);
    EXPECT_EQ(status()["active"], false);
}

// Uses a real child process as the owner, so the app's own check for running processes is tested.
// The child does nothing but wait to be killed, and would leave with _exit so that it never goes
// on into the parent's test code.
TEST_F(AppServerTest, ALeaseWhoseOwnerEndedGivesBackTheLockAtTheNextRefresh) {
    const pid_t owner = ::fork();
    ASSERT_GE(owner, 0);
    if (owner == 0) {
        ::pause();
        ::_exit(0);
    }
    ASSERT_EQ(
        request("orvanta://lease-acquire?request=A&name=job&ttl=600&pid=" + std::to_string(owner)),
        UrlAnswer::handled);
    ASSERT_TRUE(test::runLoopUntil(context, [&] { return inhibitor.held; }));
    ::kill(owner, SIGKILL);
    ::waitpid(owner, nullptr, 0);
    // The child was killed and also reaped before the loop runs again. An ended child that nobody
    // has waited for keeps its process entry and could still look like a running owner. No request
    // is sent here, so only the app's own refresh can drop the lease.
    EXPECT_TRUE(test::runLoopUntil(context, [&] { return !inhibitor.wanted; }));
    EXPECT_FALSE(inhibitor.held);
    EXPECT_EQ(inhibitor.releases, 1);
    EXPECT_EQ(status()["active"], false);
}

TEST_F(AppServerTest, ALockLostOnItsOwnShowsAtTheNextPublishAndItsReturnToo) {
    ASSERT_EQ(request("orvanta://start?request=S&minutes=5"), UrlAnswer::handled);
    ASSERT_TRUE(statusBecomes("preventingSleep", true));
    // The number of asks so far, against which the check at the end measures what the change
    // notices caused.
    const std::size_t asked = inhibitor.holds.size();

    // logind went away: the inhibitor says so, with no request and no refresh asking.
    // Only what is ready runs: the published status follows the notice itself, not the next
    // refresh.
    inhibitor.held = false;
    inhibitor.refusal = "logind is not running.";
    // Posted rather than called, so the notice reaches the app from inside the loop.
    asio::post(context, inhibitor.changed);
    // A loop that has run out or been stopped stays stopped, and poll() would then return without
    // running anything. restart() clears that state.
    context.restart();
    context.poll();
    EXPECT_EQ(status()["preventingSleep"], false);
    EXPECT_EQ(status()["pauseReason"], "logind is not running.");
    // Losing the lock pauses the session but does not end it.
    EXPECT_EQ(status()["active"], true);

    // It came back, and the inhibitor holds again.
    inhibitor.refusal.reset();
    inhibitor.held = true;
    asio::post(context, inhibitor.changed);
    context.restart();
    context.poll();
    EXPECT_EQ(status()["preventingSleep"], true);
    EXPECT_FALSE(status().contains("pauseReason"));
    // Two notices were sent, so at most one further ask for each is accepted. If an ask caused a
    // notice and that notice another ask, the count would pass this limit.
    EXPECT_LE(inhibitor.holds.size(), asked + 2) << "no retry storm from the change notices";
}

TEST_F(AppServerTest, OnlyAKeepAwakeSessionRenewsTheClosedLidLease) {
    // A helper socket that nobody serves: a renewal shows as a connection waiting on it.
    test::FakeHelperSocket helper(home.path() / "helper.socket");
    // Replaces the app that the fixture started, now with a helper socket to talk to. The socket
    // is made first, so that it is there whenever the app tries to connect.
    startApp(helper.path().string());
    const auto renewalWaiting = [&] { return helper.takeWaitingConnection(); };

    // A wake lease, and a lease as `run` takes it (with its process), keep the machine awake
    // with the lid open only: the closed-lid lease is never asked for.
    ASSERT_EQ(request("orvanta://lease-acquire?request=A&name=backup&ttl=600"), UrlAnswer::handled);
    ASSERT_EQ(request("orvanta://lease-acquire?request=B&name=make&ttl=600&pid=" +
                      std::to_string(::getpid())),
              UrlAnswer::handled);
    ASSERT_TRUE(test::runLoopUntil(context, [&] { return inhibitor.held; }));
    // Looked at only after the lock is held, when the app has had its turn to act on both leases.
    // Checked earlier, a missing connection would prove nothing.
    EXPECT_FALSE(renewalWaiting());

    ASSERT_EQ(request("orvanta://start?request=S&minutes=5"), UrlAnswer::handled);
    // The manual session is the one thing that changed since the check above, so a connection now
    // can only be due to it.
    EXPECT_TRUE(test::runLoopUntil(context, renewalWaiting));
}

// Each row gets a new app and a new file, so no session or receipt carries over from the row
// before. A null receipt marks a request without an identifier: it is answered as handled, but
// starts nothing and must leave the earlier receipt alone. Refused requests are answered as
// handled too, since their refusal has been published.
TEST_F(AppServerTest, EveryRequestIsAnsweredWithItsReceiptOrNoneWithoutAnIdentifier) {
    const struct {
        std::string url;
        /// The receipt published for it; none when the earlier receipt must stay.
        json receipt;
    } cases[] = {
        {"orvanta://start?request=T1&minutes=30&profile=work",
         {{"requestID", "T1"}, {"success", true}, {"message", receipt::startedFor(30)}}},
        {"orvanta://extend?request=T2&minutes=5",
         {{"requestID", "T2"}, {"success", false}, {"message", receipt::noSessionToExtend}}},
        {"orvanta://start?request=T3&minutes=2000",
         {{"requestID", "T3"}, {"success", false}, {"message", receipt::badMinutesStart}}},
        {"orvanta://frob?request=T4",
         {{"requestID", "T4"}, {"success", false}, {"message", receipt::unknownRequest("frob")}}},
        {"http://show?request=T5",
         {{"requestID", "T5"}, {"success", false}, {"message", receipt::notOrvantaUrl}}},
        {"orvanta://lease-release?request=T6&id=nothing",
         {{"requestID", "T6"}, {"success", false}, {"message", receipt::leaseNotFound}}},
        {"orvanta://show", json()},
        {"orvanta://start?minutes=5", json()},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.url);
        std::filesystem::remove(home.path() / "preferences.plist");
        startApp("");
        const std::string earlier = R"({"message":"earlier","requestID":"E","success":true})";
        // Written after the app has started, so that nothing published at the start can replace
        // it. It shows whether a request left the receipt untouched or wrote its own.
        updatePreferencesFile(
            home.path() / "preferences.plist",
            {{"externalCommandReceipt", PreferenceValue{PreferenceValue::Type::data, earlier}}});

        EXPECT_EQ(request(testCase.url), UrlAnswer::handled);
        EXPECT_EQ(published("externalCommandReceipt"),
                  testCase.receipt.is_null() ? json::parse(earlier) : testCase.receipt);
        if (testCase.receipt.is_null()) {
            EXPECT_EQ(status()["active"], false)
                << "a request without an identifier changes nothing";
        }
    }
}

TEST_F(AppServerTest, AReceiptThatCannotBePublishedIsAnsweredSoAndPublishedLater) {
    // A file where the preferences folder belongs: nothing can be written there.
    const auto folder = home.path() / "Preferences";
    { std::ofstream blocker(folder); }
    // Built by hand, because startApp() always uses the preferences file directly in the home
    // folder.
    server.reset();
    server =
        std::make_unique<AppServer>(context, AppServer::Paths{folder / "preferences.plist", ""},
                                    FakeSleepInhibitor::factoryFor(inhibitor));
    server->onReady([this] { readied = true; });
    // The tool must not wait for a receipt that was never written, so the answer differs from
    // handled.
    EXPECT_EQ(request("orvanta://start?request=U&minutes=5"), UrlAnswer::unpublished);

    std::filesystem::remove(folder);
    std::filesystem::create_directory(folder);
    // No second request is made. Once the folder can be used, the app has to write its state by
    // itself.
    EXPECT_TRUE(test::runLoopUntil(context, [&] {
        return !readPreferencesFile(folder / "preferences.plist").empty();
    })) << "the next refresh publishes the state";
}

TEST_F(AppServerTest, AnotherRequesterWaitsWhileAReceiptStaysInPlaceForItsTool) {
    RequesterProcess tool{::getpid()};
    ASSERT_EQ(server->handle("orvanta://show?request=FIRST", tool), UrlAnswer::handled);

    // The identifier only has to differ from the first tool's; the test does not need a process to
    // have it.
    RequesterProcess other{::getpid() + 1};
    EXPECT_EQ(server->handle("orvanta://start?request=SECOND&minutes=5", other), UrlAnswer::notYet);
    // Both checks look at the waiting time: the first tool's receipt must still be there to be
    // read, and the second request must have had no effect yet.
    EXPECT_EQ(published("externalCommandReceipt")["requestID"], "FIRST");
    EXPECT_EQ(status()["active"], false) << "a request that waits is not carried out";

    readied = false;
    EXPECT_TRUE(test::runLoopUntil(context, [&] { return readied; }))
        << "the receipt's time in place runs out";
    // offer() is used because the start may have to wait once more, this time for the inhibitor's
    // answer.
    EXPECT_EQ(offer("orvanta://start?request=SECOND&minutes=5", other), UrlAnswer::handled);
    EXPECT_EQ(published("externalCommandReceipt")["requestID"], "SECOND");
}

TEST_F(AppServerTest, TheReceiptWaitsForTheInhibitorsAnswerAndSaysWhenTheMachineMayStillSleep) {
    inhibitor.refusal = "logind refused the sleep lock: Permission denied";
    inhibitor.refusedByPolicy = true;
    const std::string user = currentUserName();
    // The advice depends on the groups of the account that runs the tests. It is worked out here
    // from that account, so the expected text fits on any machine.
    const std::string reason =
        *inhibitor.refusal + "; " +
        sleepLockAdvice(user, userIsMemberOf(user, "orvanta") || userIsMemberOf(user, "sudo"));

    RequesterProcess tool{::getpid()};
    // Calls handle() directly, as request() would hide the first notYet by offering again.
    EXPECT_EQ(server->handle("orvanta://start?request=S&minutes=5", tool), UrlAnswer::notYet)
        << "carried out, its receipt waiting for the answer";
    // The same request from the same tool is recognised and only collects its receipt. If it were
    // carried out anew, the inhibitor would be asked a second time.
    EXPECT_EQ(offer("orvanta://start?request=S&minutes=5", tool), UrlAnswer::handled);
    EXPECT_EQ(inhibitor.holds.size(), 1u) << "offered again, it is not carried out again";
    EXPECT_EQ(published("externalCommandReceipt")["message"],
              receipt::mayStillSleep(receipt::startedFor(5), reason));
    EXPECT_EQ(status()["pauseReason"], reason);

    // Each request that leaves the machine to be kept awake says so; one that ends it does not.
    for (const std::string url :
         {"orvanta://extend?request=E&minutes=5", "orvanta://toggle?request=T",
          "orvanta://toggle?request=T2", "orvanta://lease-acquire?request=A&name=b&ttl=600"}) {
        SCOPED_TRACE(url);
        ASSERT_EQ(request(url), UrlAnswer::handled);
        const std::string message = published("externalCommandReceipt")["message"];
        const bool active = status()["active"];
        // A session is on when the list begins. Extending leaves it on, the first toggle ends it,
        // the second starts one, and the lease adds to it, so the warning is expected in all but
        // the first toggle's receipt.
        EXPECT_EQ(message.find(", but the machine may still sleep: " + reason) != std::string::npos,
                  active)
            << message;
    }

    // Refused for another reason, there is nothing an administrator could do about the group.
    inhibitor.refusedByPolicy = false;
    // With the policy flag off, the expected reason is the bare refusal, without the advice added
    // above.
    inhibitor.refusal = "logind is not running";
    ASSERT_EQ(request("orvanta://start?request=S2&minutes=5"), UrlAnswer::handled);
    EXPECT_EQ(published("externalCommandReceipt")["message"],
              receipt::mayStillSleep(receipt::startedFor(5), "logind is not running"));
}

TEST_F(AppServerTest, AnInhibitorThatDoesNotAnswerHoldsAReceiptBackForASecondAtMost) {
    inhibitor.silent = true;
    // handle() first says notYet, and request() keeps offering until the app stops waiting. The
    // receipt then says that the lock is still being taken instead of naming a refusal.
    ASSERT_EQ(request("orvanta://start?request=S&minutes=0"), UrlAnswer::handled);
    EXPECT_EQ(published("externalCommandReceipt")["message"],
              receipt::mayStillSleep(receipt::startedIndefinitely, "being taken"));
    // A request that changes nothing of what is held is answered at once.
    ASSERT_EQ(request("orvanta://show?request=W"), UrlAnswer::handled);
    // The inhibitor is still silent here, so this receipt shows that its missing answer does not
    // block a request that leaves the lock as it is.
    EXPECT_EQ(published("externalCommandReceipt")["requestID"], "W");
}

} // namespace
} // namespace orvanta
