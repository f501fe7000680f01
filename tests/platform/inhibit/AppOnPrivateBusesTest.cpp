// The app run as a person runs it, on buses of the test's own with services of the test's own
// standing in for the machine's logind and desktop: what it publishes follows what they hold,
// and a logind and a screen saver that take every call and never answer cost requests nothing,
// since no bus call is on the request path. How fast requests are answered is a figure of the
// benchmark, not a bound here.
#include "tests/platform/bus/FakeBusService.h"
#include "tests/platform/bus/PrivateBus.h"
#include "tests/support/AppStandin.h"
#include "tests/support/Eventually.h"
#include "tests/support/FileText.h"

#include <filesystem>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace orvanta {
namespace {

using namespace std::chrono_literals;

class AppOnPrivateBusesTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directory(app.home() / "system");
        std::filesystem::create_directory(app.home() / "session");
        systemBus = std::make_unique<test::PrivateBus>(app.home() / "system");
        sessionBus = std::make_unique<test::PrivateBus>(app.home() / "session");
        app.setVariable("DBUS_SYSTEM_BUS_ADDRESS", systemBus->address());
        app.setVariable("DBUS_SESSION_BUS_ADDRESS", sessionBus->address());
    }

    // The app goes before the services that it talks to.
    void TearDown() override { app.stop(); }

    void startApp() { ASSERT_TRUE(app.start()) << app.errorOutput(); }

    nlohmann::json status() const {
        const auto result = orvantactl({"status", "--json"});
        return result.status == 0 ? nlohmann::json::parse(result.out) : nlohmann::json();
    }

    /// Whether the published status comes to pass `check`.
    bool statusBecomes(const std::function<bool(const nlohmann::json&)>& check) const {
        return test::eventually([&] { return check(status()); });
    }

    test::ProgramResult orvantactl(const std::vector<std::string>& arguments) const {
        return app.orvantactl(arguments);
    }

    test::AppStandin app;
    std::unique_ptr<test::PrivateBus> systemBus;
    std::unique_ptr<test::PrivateBus> sessionBus;
    std::unique_ptr<test::FakeLogind> logind;
    std::unique_ptr<test::FakeInhibitService> screenSaver;
};

TEST_F(AppOnPrivateBusesTest, TwentyConcurrentRequestsBesideMuteServicesAreAllAnswered) {
    logind =
        std::make_unique<test::FakeLogind>(systemBus->address(), test::FakeLogind::Answer::none);
    screenSaver = std::make_unique<test::FakeInhibitService>(
        sessionBus->address(), test::FakeInhibitService::Kind::screenSaver,
        test::FakeInhibitService::Answer::none);
    startApp();
    const auto started = orvantactl({"start", "--display", "on"});
    ASSERT_EQ(started.status, 0) << started.err;
    std::vector<std::future<test::ProgramResult>> requests;
    for (int index = 0; index < 20; ++index) {
        requests.push_back(std::async(std::launch::async, [this, index] {
            return orvantactl(
                {"lease", "acquire", "--name", "job " + std::to_string(index), "--ttl", "1h"});
        }));
    }
    int answered = 0;
    for (auto& request : requests) {
        const auto result = request.get();
        EXPECT_EQ(result.status, 0) << result.err;
        // Nothing answers: each says so, on one line, with the part that is missing.
        const std::string warning = "orvantactl: warning: the machine may still sleep: logind ";
        EXPECT_EQ(result.err.substr(0, warning.size()), warning) << result.err;
        EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
        answered += result.status == 0 ? 1 : 0;
    }
    EXPECT_EQ(answered, 20);
    // Both were asked once, and the status says which part is missing.
    EXPECT_EQ(logind->calls().size(), 1u);
    EXPECT_EQ(screenSaver->calls().size(), 1u);
    const auto status = orvantactl({"status", "--json"});
    ASSERT_EQ(status.status, 0) << status.err;
    const auto report = nlohmann::json::parse(status.out);
    EXPECT_EQ(report["active"], true);
    EXPECT_EQ(report["preventingSleep"], false);
}

TEST_F(AppOnPrivateBusesTest, TheStatusTellsWhetherTheDesktopSessionHolds) {
    logind = std::make_unique<test::FakeLogind>(systemBus->address());
    auto manager = std::make_unique<test::FakeInhibitService>(
        sessionBus->address(), test::FakeInhibitService::Kind::sessionManager,
        test::FakeInhibitService::Answer::refusal);
    startApp();
    const auto started = orvantactl({"start", "--profile", "work"});
    ASSERT_EQ(started.status, 0) << started.err;
    EXPECT_TRUE(statusBecomes([](const nlohmann::json& report) {
        return report.value("active", false) && !report.value("preventingSleep", true) &&
               report.value("pauseReason", "") ==
                   "the desktop session refused to stay awake: Inhibiting is not allowed here";
    })) << status().dump();
    EXPECT_EQ(logind->openLocks(), 1u) << "logind's lock is held all the same";

    // A session manager that holds (a new one, as after a restart): the truth is published.
    manager.reset();
    manager = std::make_unique<test::FakeInhibitService>(
        sessionBus->address(), test::FakeInhibitService::Kind::sessionManager);
    EXPECT_TRUE(statusBecomes([](const nlohmann::json& report) {
        return report.value("preventingSleep", false) && !report.contains("pauseReason");
    })) << status().dump();
    EXPECT_EQ(manager->calls(), (std::vector<std::string>{
                                    "Inhibit Orvanta 0 Keep-awake session, work profile 4 -> 1"}));
}

TEST_F(AppOnPrivateBusesTest, AnAppTheOpenerStartsReachesTheBusOfARuntimeFolderOfAnyName) {
    logind = std::make_unique<test::FakeLogind>(systemBus->address());
    // Each of these but the letters means something in a bus address, or is not ASCII.
    const auto runtime = app.home() / "run, time;x=1%41 \u00e9";
    std::filesystem::create_directory(runtime);
    const test::PrivateBus userBus(runtime);
    const test::FakeInhibitService manager(userBus.address(),
                                           test::FakeInhibitService::Kind::sessionManager);
    // No bus named, and no app running: the opener starts one, with the bus of the user's
    // runtime folder.
    app.setVariable("XDG_RUNTIME_DIR", runtime.string());
    app.setVariable("DBUS_SESSION_BUS_ADDRESS", "");
    const auto started = orvantactl({"start", "--profile", "work"});
    ASSERT_EQ(started.status, 0) << started.err;
    EXPECT_TRUE(test::eventually([&] { return manager.held() == 1; }))
        << test::fileText(app.logPath()).value_or("(no log)");
    EXPECT_EQ(manager.calls(), (std::vector<std::string>{
                                   "Inhibit Orvanta 0 Keep-awake session, work profile 4 -> 1"}));
    EXPECT_TRUE(app.stopLaunchedApp());
}

} // namespace
} // namespace orvanta
