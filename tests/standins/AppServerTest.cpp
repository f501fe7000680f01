// The app's event loop driven in-process, with a sleep inhibitor that records what it is asked
// and, a turn of the loop later as the system's does, holds, refuses or loses as the test says.

#include "AppServer.h"

#include "LoopWait.h"
#include "PreferencesFile.h"
#include "TempDir.h"
#include "UrlHandlerChannel.h"

#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orvanta {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

/// What the app asked of its inhibitor, and what the inhibitor answers.
struct InhibitorRecord {
    /// Every want() of something to keep awake for: why, and whether the display too.
    std::vector<std::pair<std::string, bool>> holds;
    /// Every want() of nothing after something.
    int releases = 0;
    /// Why sleep is not prevented once the inhibitor has answered; nothing when it holds.
    std::optional<std::string> refusal;
    bool held = false;
    bool wanted = false;
    /// How often the inhibitor has answered a want() (held or refused).
    int answers = 0;
    std::function<void()> changed;
};

class FakeInhibitor : public SleepInhibitor {
public:
    FakeInhibitor(asio::io_context& context, InhibitorRecord& record)
        : context_(context), record_(record) {}
    void want(const std::optional<KeepAwake>& wanted) override {
        if (!wanted) {
            if (record_.wanted) {
                ++record_.releases;
            }
            record_.wanted = false;
            record_.held = false;
            return;
        }
        record_.wanted = true;
        record_.holds.emplace_back(wanted->why, wanted->keepDisplayOn);
        asio::post(context_, [this] {
            if (!record_.wanted) {
                return;
            }
            ++record_.answers;
            const bool held = !record_.refusal;
            if (held != record_.held) {
                record_.held = held;
                record_.changed();
            }
        });
    }
    bool preventingSleep() const override { return record_.held; }
    std::string pauseReason() const override {
        return record_.held ? "" : record_.refusal.value_or("being taken");
    }

private:
    asio::io_context& context_;
    InhibitorRecord& record_;
};

class AppServerTest : public ::testing::Test {
protected:
    AppServerTest() {
        server = std::make_unique<AppServer>(
            context,
            AppServer::Paths{home.path() / "Orvanta" / "url-handler.socket",
                             home.path() / "preferences.plist", ""},
            [this](asio::io_context& loop, std::function<void()> changed) {
                inhibitor.changed = std::move(changed);
                return std::make_unique<FakeInhibitor>(loop, inhibitor);
            });
    }

    int connectClient() {
        const sockaddr_un address =
            unixSocketAddress(home.path() / "Orvanta" / "url-handler.socket");
        const int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        EXPECT_EQ(::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof(address)),
                  0);
        return client;
    }

    /// Hands `url` to the app on `client` without waiting.
    void send(int client, const std::string& url) {
        const std::string frame = urlFrame(url);
        ASSERT_EQ(::send(client, frame.data(), frame.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(frame.size()));
    }

    /// Runs the loop until `client` is answered (or two seconds pass); the answer, 0 for none.
    char answerOn(int client) {
        const auto deadline = std::chrono::steady_clock::now() + 2s;
        char answer = 0;
        while (std::chrono::steady_clock::now() < deadline) {
            context.run_for(5ms);
            const ssize_t count = ::recv(client, &answer, 1, MSG_DONTWAIT);
            if (count == 1) {
                break;
            }
            answer = 0;
            if (count == 0) {
                break;
            }
        }
        ::close(client);
        return answer;
    }

    char request(const std::string& url) {
        const int client = connectClient();
        send(client, url);
        return answerOn(client);
    }

    json published(std::string_view key) {
        const auto values = readPreferencesFile(home.path() / "preferences.plist");
        const auto found = values.find(std::string(key));
        return found == values.end() ? json() : json::parse(found->second.bytes);
    }
    json status() { return published("externalSessionStatus"); }

    /// Runs the loop until the published status has `key` equal to `value`.
    bool statusBecomes(const std::string& key, const json& value) {
        return test::runLoopUntil(context, [&] {
            const json session = status();
            return session.is_object() && session.contains(key) && session[key] == value;
        });
    }

    test::TempDir home;
    asio::io_context context;
    InhibitorRecord inhibitor;
    std::unique_ptr<AppServer> server;
};

TEST_F(AppServerTest, HoldsTheLockForAManualSessionAndGivesItBackAtStop) {
    EXPECT_TRUE(inhibitor.holds.empty()) << "nothing to keep awake for yet";
    ASSERT_EQ(request("orvanta://start?request=S&minutes=5&profile=work"), urlHandledAnswer);
    EXPECT_EQ(inhibitor.holds, (std::vector<std::pair<std::string, bool>>{
                                   {"Keep-awake session, work profile", false}}));
    // The lock lands after the receipt, and the status follows it.
    EXPECT_TRUE(statusBecomes("preventingSleep", true));
    auto session = status();
    EXPECT_EQ(session["active"], true);
    EXPECT_FALSE(session.contains("pauseReason"));

    ASSERT_EQ(request("orvanta://start?request=S2&minutes=0&profile=presentation"),
              urlHandledAnswer);
    EXPECT_EQ(inhibitor.holds.back(),
              std::make_pair(std::string("Keep-awake session, presentation profile"), true));

    ASSERT_EQ(request("orvanta://stop?request=P"), urlHandledAnswer);
    EXPECT_EQ(inhibitor.releases, 1);
    EXPECT_FALSE(inhibitor.held);
    EXPECT_EQ(status()["active"], false);
    EXPECT_EQ(status()["preventingSleep"], false);
}

TEST_F(AppServerTest, ARefusedLockLeavesTheSessionActiveButPausedAndIsTriedAgain) {
    inhibitor.refusal = "logind cannot be reached.";
    ASSERT_EQ(request("orvanta://start?request=S&minutes=5"), urlHandledAnswer);
    EXPECT_TRUE(statusBecomes("pauseReason", "logind cannot be reached."));
    auto session = status();
    EXPECT_EQ(session["active"], true);
    EXPECT_EQ(session["preventingSleep"], false);
    EXPECT_EQ(session["pauseReason"], "logind cannot be reached.");
    EXPECT_EQ(session["reasons"], json::array()) << "reasons say why the session is on";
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

TEST_F(AppServerTest, WakeLeasesNameTheLockAndTheLastOneGivesItBack) {
    ASSERT_EQ(request("orvanta://lease-acquire?request=A&name=backup&ttl=600"), urlHandledAnswer);
    EXPECT_EQ(inhibitor.holds.back().first, "Wake lease: backup");
    const std::string first = published("externalCommandReceipt")["value"];
    ASSERT_EQ(request("orvanta://lease-acquire?request=B&name=nightly%20build&ttl=600"),
              urlHandledAnswer);
    EXPECT_EQ(inhibitor.holds.back().first, "Wake leases: backup, nightly build");
    const std::string second = published("externalCommandReceipt")["value"];
    EXPECT_EQ(status()["automatic"], true);
    EXPECT_TRUE(statusBecomes("preventingSleep", true));

    ASSERT_EQ(request("orvanta://lease-release?request=C&id=" + first), urlHandledAnswer);
    EXPECT_EQ(inhibitor.holds.back().first, "Wake lease: nightly build");
    EXPECT_EQ(inhibitor.releases, 0);
    ASSERT_EQ(request("orvanta://lease-release?request=D&id=" + second), urlHandledAnswer);
    EXPECT_EQ(inhibitor.releases, 1);
    EXPECT_EQ(status()["active"], false);
}

TEST_F(AppServerTest, ALeaseWhoseOwnerEndedGivesBackTheLockAtTheNextRefresh) {
    const pid_t owner = ::fork();
    ASSERT_GE(owner, 0);
    if (owner == 0) {
        ::pause();
        ::_exit(0);
    }
    ASSERT_EQ(
        request("orvanta://lease-acquire?request=A&name=job&ttl=600&pid=" + std::to_string(owner)),
        urlHandledAnswer);
    ASSERT_TRUE(test::runLoopUntil(context, [&] { return inhibitor.held; }));
    ::kill(owner, SIGKILL);
    ::waitpid(owner, nullptr, 0);
    EXPECT_TRUE(test::runLoopUntil(context, [&] { return !inhibitor.wanted; }));
    EXPECT_FALSE(inhibitor.held);
    EXPECT_EQ(inhibitor.releases, 1);
    EXPECT_EQ(status()["active"], false);
}

TEST_F(AppServerTest, ALockLostOnItsOwnShowsAtTheNextPublishAndItsReturnToo) {
    ASSERT_EQ(request("orvanta://start?request=S&minutes=5"), urlHandledAnswer);
    ASSERT_TRUE(statusBecomes("preventingSleep", true));
    const std::size_t asked = inhibitor.holds.size();

    // logind went away: the inhibitor says so, with no request and no refresh asking.
    // Only what is ready runs: the published status follows the notice itself, not the next
    // refresh.
    inhibitor.held = false;
    inhibitor.refusal = "logind is not running.";
    asio::post(context, inhibitor.changed);
    context.restart();
    context.poll();
    EXPECT_EQ(status()["preventingSleep"], false);
    EXPECT_EQ(status()["pauseReason"], "logind is not running.");
    EXPECT_EQ(status()["active"], true);

    // It came back, and the inhibitor holds again.
    inhibitor.refusal.reset();
    inhibitor.held = true;
    asio::post(context, inhibitor.changed);
    context.restart();
    context.poll();
    EXPECT_EQ(status()["preventingSleep"], true);
    EXPECT_FALSE(status().contains("pauseReason"));
    EXPECT_LE(inhibitor.holds.size(), asked + 2) << "no retry storm from the change notices";
}

TEST_F(AppServerTest, OnlyAKeepAwakeSessionRenewsTheClosedLidLease) {
    // A helper socket that nobody serves: a renewal shows as a connection waiting on it.
    const auto helperPath = home.path() / "helper.socket";
    const int helper = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const sockaddr_un address = unixSocketAddress(helperPath);
    ASSERT_EQ(::bind(helper, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(helper, 8), 0);
    server.reset();
    server = std::make_unique<AppServer>(
        context,
        AppServer::Paths{home.path() / "Orvanta" / "url-handler.socket",
                         home.path() / "preferences.plist", helperPath.string()},
        [this](asio::io_context& loop, std::function<void()> changed) {
            inhibitor.changed = std::move(changed);
            return std::make_unique<FakeInhibitor>(loop, inhibitor);
        });
    const auto renewalWaiting = [&] {
        const int accepted = ::accept4(helper, nullptr, nullptr, SOCK_CLOEXEC);
        if (accepted < 0) {
            return false;
        }
        ::close(accepted);
        return true;
    };

    // A wake lease, and a lease as `run` takes it (with its process), keep the machine awake
    // with the lid open only: the closed-lid lease is never asked for.
    ASSERT_EQ(request("orvanta://lease-acquire?request=A&name=backup&ttl=600"), urlHandledAnswer);
    ASSERT_EQ(request("orvanta://lease-acquire?request=B&name=make&ttl=600&pid=" +
                      std::to_string(::getpid())),
              urlHandledAnswer);
    ASSERT_TRUE(test::runLoopUntil(context, [&] { return inhibitor.held; }));
    EXPECT_FALSE(renewalWaiting());

    ASSERT_EQ(request("orvanta://start?request=S&minutes=5"), urlHandledAnswer);
    EXPECT_TRUE(renewalWaiting());
    ::close(helper);
}

TEST_F(AppServerTest, TheOrderlyStopGivesBackTheLockAndLeavesNothingActive) {
    ASSERT_EQ(request("orvanta://lease-acquire?request=A&name=backup&ttl=600"), urlHandledAnswer);
    ASSERT_TRUE(test::runLoopUntil(context, [&] { return inhibitor.held; }));
    server->stop(AppServer::interruptedStatus);
    EXPECT_EQ(server->exitStatus(), 130);
    EXPECT_FALSE(inhibitor.held);
    EXPECT_EQ(status()["active"], false);
    EXPECT_EQ(published("externalWakeLeases"), json::array());
    EXPECT_TRUE(context.stopped());
    server.reset();
    EXPECT_FALSE(std::filesystem::exists(home.path() / "Orvanta" / "url-handler.socket"));
}

TEST_F(AppServerTest, StopSignalsEndTheLoopWithTheirStatus) {
    // The loop's own signal set takes the signal, so the test process lives on.
    ::raise(SIGHUP);
    EXPECT_EQ(server->run(), 0);
    EXPECT_FALSE(inhibitor.held);
}

TEST_F(AppServerTest, ConnectionsBeyondThoseReadAtOnceWaitTheirTurn) {
    std::vector<int> clients;
    const std::size_t count = AppServer::maximumConnections + 16;
    for (std::size_t index = 0; index < count; ++index) {
        clients.push_back(connectClient());
    }
    // Sent last to first: the first connections, taken first, are answered only once their
    // frames come, and the rest wait behind them in the listening queue.
    for (std::size_t index = count; index-- > 0;) {
        send(clients[index], "orvanta://show?request=R" + std::to_string(index));
    }
    for (const int client : clients) {
        EXPECT_EQ(answerOn(client), urlHandledAnswer);
    }
}

TEST_F(AppServerTest, AClientThatSendsNothingHoldsNobodyUp) {
    const int silent = connectClient();
    EXPECT_EQ(request("orvanta://show?request=X"), urlHandledAnswer);
    ::close(silent);
}

} // namespace
} // namespace orvanta
