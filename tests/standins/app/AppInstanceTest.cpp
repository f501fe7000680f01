// The running app in-process: its socket, its loop and its stop, with a sleep inhibitor that
// records what it is asked.

#include "standins/app/AppInstance.h"

#include "FakeSleepInhibitor.h"
#include "UrlHandlerClient.h"
#include "platform/prefs/PreferencesFile.h"
#include "tests/support/RunLoopUntil.h"
#include "tests/support/TempDir.h"

#include <csignal>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace orvanta {
namespace {

using nlohmann::json;
using test::FakeSleepInhibitor;

// The app is declared last, so it is built after the folder, loop and inhibitor record that its
// constructor uses, and is destroyed before them. Moving it up would let the constructor call
// socket() before the folder exists.
class AppInstanceTest : public ::testing::Test {
protected:
    AppInstanceTest()
        : app(std::make_unique<AppInstance>(context, socket(),
                                            AppServer::Paths{home.path() / "preferences.plist", ""},
                                            FakeSleepInhibitor::factoryFor(inhibitor))) {}

    std::filesystem::path socket() const { return home.path() / "Orvanta" / "url-handler.socket"; }

    // Client and app share one thread, so the wait for the answer is given the loop to run: the
    // app can only reply while it turns.
    char request(const std::string& url) {
        const int client = test::connectUrlClient(socket());
        test::sendUrl(client, url);
        return test::answerOn(context, client);
    }

    // A key that is not in the file gives a null value, so a comparison with the expected document
    // fails instead of the parser throwing.
    json published(std::string_view key) {
        const auto values = readPreferencesFile(home.path() / "preferences.plist");
        const auto found = values.find(std::string(key));
        return found == values.end() ? json() : json::parse(found->second.bytes);
    }

    test::TempDir home;
    asio::io_context context;
    test::InhibitorRecord inhibitor;
    std::unique_ptr<AppInstance> app;
};

TEST_F(AppInstanceTest, TheOrderlyStopGivesBackTheLockAndLeavesNothingActive) {
    ASSERT_EQ(request("orvanta://lease-acquire?request=A&name=backup&ttl=600"), urlHandledAnswer);
    // The lock may land after the request is answered. Without this wait the stop could come
    // first, and the check that it was given back would prove nothing.
    ASSERT_TRUE(test::runLoopUntil(context, [&] { return inhibitor.held; }));
    app->stop(AppInstance::interruptedStatus);
    // By shell convention a process ended by a signal reports 128 plus its number, here 128 + 2
    // for SIGINT.
    EXPECT_EQ(app->exitStatus(), 130);
    EXPECT_FALSE(inhibitor.held);
    EXPECT_EQ(published("externalSessionStatus")["active"], false);
    EXPECT_EQ(published("externalWakeLeases"), json::array());
    EXPECT_TRUE(context.stopped());
    app.reset();
    EXPECT_FALSE(std::filesystem::exists(socket()));
}

TEST_F(AppInstanceTest, StopSignalsEndTheLoopWithTheirStatus) {
    // The loop's own signal set takes the signal, so the test process lives on.
    ::raise(SIGHUP);
    // The signal was raised before the loop ran, so run() finds it waiting and returns at once. A
    // hang-up counts as an ordinary end with status 0, unlike the interruption above.
    EXPECT_EQ(app->run(), 0);
    EXPECT_FALSE(inhibitor.held);
}

} // namespace
} // namespace orvanta
