// The app's time with clocks of the test's own: durations on the boot clock, dates by the wall
// clock, and the wall clock set back and forward under a running session and lease.

#include "standins/app/AppClock.h"

#include "FakeSleepInhibitor.h"
#include "OfferUrl.h"
#include "platform/prefs/PreferencesFile.h"
#include "standins/app/AppServer.h"
#include "tests/support/RunLoopUntil.h"
#include "tests/support/TempDir.h"

#include <cmath>
#include <gtest/gtest.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <unistd.h>

namespace orvanta {
namespace {

using nlohmann::json;

/// Clocks that move only when the test moves them.
class ManualWallClock final : public WallClock {
public:
    double now() override { return now_; }
    // Moves the time on instead of waiting, so a caller that sleeps on this clock returns at once.
    void sleep(double seconds) override { now_ += seconds; }
    void set(double now) { now_ = now; }

private:
    // Counts seconds from the start of 2001 in UTC: 9131 days of 86400 seconds.
    double now_ = 788'918'400.0; // 2026-01-01T00:00:00Z
};

class ManualBootClock final : public BootClock {
public:
    double now() override { return now_; }
    // The only way to move this clock is by an amount added to it, whereas the wall clock can be
    // set to any time.
    void advance(double seconds) { now_ += seconds; }

private:
    double now_ = 5000.0;
};

// The app receives the same clock objects that the test keeps, so moving one here is seen by the
// app at once. Moving only the wall clock is a jump; pass moves both and is ordinary time.
struct Clocks {
    std::shared_ptr<ManualWallClock> wall = std::make_shared<ManualWallClock>();
    std::shared_ptr<ManualBootClock> boot = std::make_shared<ManualBootClock>();
    AppClocks forApp() const { return AppClocks{wall, boot}; }
    /// Time passes, as both clocks see it.
    void pass(double seconds) {
        wall->set(wall->now() + seconds);
        boot->advance(seconds);
    }
};

TEST(AppClock, DatesFollowTheWallClockOnlyWhenItMoves) {
    Clocks clocks;
    AppClock clock(clocks.forApp());
    const double start = clocks.wall->now();
    EXPECT_EQ(clock.now(), 5000.0);
    // A date is a boot clock time shifted by the offset between the two clocks, so 60 seconds
    // after the boot time 5000 is 60 seconds after the starting wall time.
    EXPECT_EQ(clock.date(5000.0 + 60), start + 60);

    clocks.pass(3600);
    EXPECT_FALSE(clock.followWallClock()) << "time passing is no move";
    clocks.wall->set(clocks.wall->now() + 0.5);
    EXPECT_FALSE(clock.followWallClock()) << "too small to follow";
    // The ignored half second must not leak into dates, which still use the old offset.
    EXPECT_EQ(clock.date(clock.now()), start + 3600);

    // The extra half second cancels the one added above, so the wall clock ends exactly 86400
    // seconds behind the offset in use.
    clocks.wall->set(clocks.wall->now() - 86400.5);
    EXPECT_EQ(clock.followWallClock(), -86400.0);
    EXPECT_EQ(clock.date(clock.now()), start + 3600 - 86400);
    // The first call took over the new offset, so the same jump is not reported twice.
    EXPECT_FALSE(clock.followWallClock());
}

class AppClockJumpTest : public ::testing::Test {
protected:
    // The server is built from the temporary folder, the context, the inhibitor record and the
    // clocks, so it has to stay declared after them. That order also destroys it first.
    AppClockJumpTest()
        : server(context, AppServer::Paths{home.path() / "preferences.plist", ""},
                 test::FakeSleepInhibitor::factoryFor(inhibitor), {.clocks = clocks.forApp()}) {}

    // A failed assertion here only leaves this helper; the calling test goes on, and the URL in
    // the message tells which request it was.
    void request(const std::string& url) {
        RequesterProcess tool{::getpid()};
        ASSERT_EQ(test::offerUntilAnswered(server, context, url, tool), UrlAnswer::handled) << url;
    }

    // Reads the file anew on each call, so it shows what the server last published. A missing key
    // gives a null JSON value.
    json published(const char* key) {
        const auto values = readPreferencesFile(home.path() / "preferences.plist");
        const auto found = values.find(key);
        return found == values.end() ? json() : json::parse(found->second.bytes);
    }

    /// Seconds from now by the wall clock until `date`, as the tool counts them.
    double remaining(const json& date) {
        // Fractions round up, so a deadline 0.4 seconds away counts as 1. A date in the past gives
        // a negative number.
        return std::ceil(date.get<double>() - clocks.wall->now());
    }

    test::TempDir home;
    Clocks clocks;
    asio::io_context context;
    test::InhibitorRecord inhibitor;
    AppServer server;
};

TEST_F(AppClockJumpTest, AWallClockSetBackOrForwardChangesOnlyThePublishedDates) {
    const struct {
        const char* what;
        double move;
    } jumps[] = {
        {"back a minute", -60},   {"forward a minute", 60},   {"back a day", -86400},
        {"forward a day", 86400}, {"back a year", -31536000}, {"forward a year", 31536000},
    };
    // One server goes through all the jumps, so each round has to end with its session and lease
    // expired before the next starts them again.
    for (const auto& jump : jumps) {
        SCOPED_TRACE(jump.what);
        request("orvanta://start?request=S&minutes=30");
        request("orvanta://lease-acquire?request=L&name=build&ttl=600");
        clocks.pass(10);

        ::testing::internal::CaptureStderr();
        clocks.wall->set(clocks.wall->now() + jump.move);
        // The next refresh, with no request, follows the clock.
        const double wasDeadline = published("externalSessionStatus")["deadline"];
        EXPECT_TRUE(test::runLoopUntil(context, [&] {
            return published("externalSessionStatus")["deadline"] != wasDeadline;
        }));
        const std::string log = ::testing::internal::GetCapturedStderr();
        // The log gives the direction as a word and the size in whole seconds without a sign, so a
        // move of -60 reads "back by 60 s".
        EXPECT_NE(log.find(std::string("orvanta-app: the wall clock moved ") +
                           (jump.move > 0 ? "forward" : "back") + " by " +
                           std::to_string(static_cast<long>(std::fabs(jump.move))) + " s;"),
                  std::string::npos)
            << log;

        json session = published("externalSessionStatus");
        json leases = published("externalWakeLeases");
        EXPECT_EQ(session["active"], true);
        // The session was 1800 seconds long and 10 have passed, so 1790 remain whichever way the
        // wall clock jumped.
        EXPECT_EQ(remaining(session["deadline"]), 30 * 60 - 10);
        ASSERT_EQ(leases.size(), 1u);
        EXPECT_EQ(leases[0]["name"], "build");
        EXPECT_EQ(remaining(leases[0]["expiresAt"]), 600 - 10);
        EXPECT_EQ(remaining(leases[0]["createdAt"]), -10) << "dates of the past move too";
        EXPECT_TRUE(inhibitor.wanted);

        // The durations go on counting from where they were: the lease ends 590 seconds on,
        // the session 1790 seconds on, a suspend included.
        clocks.pass(590);
        // The request makes the server act after the clocks have moved, so the published values
        // are up to date when they are read. The lease has had 10 + 590 = 600 seconds, its whole
        // length, and the session has 1200 left.
        request("orvanta://show?request=V1");
        EXPECT_EQ(published("externalWakeLeases"), json::array());
        EXPECT_EQ(remaining(published("externalSessionStatus")["deadline"]), 1200);
        // Stops one second short of the end, so the session must still be active. The following
        // single second brings it to exactly zero, which already counts as ended.
        clocks.boot->advance(1199);
        clocks.wall->set(clocks.wall->now() + 1199);
        request("orvanta://show?request=V2");
        EXPECT_EQ(published("externalSessionStatus")["active"], true);
        clocks.pass(1);
        request("orvanta://show?request=V3");
        EXPECT_EQ(published("externalSessionStatus")["active"], false);
        // The lease ended earlier, so with the session gone too nothing is left to hold off sleep.
        EXPECT_FALSE(inhibitor.wanted);
    }
}

} // namespace
} // namespace orvanta
