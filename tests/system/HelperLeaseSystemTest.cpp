// The closed-lid helper from the build tree, run as root on a booted systemd: a lease switches
// sleep off for real (systemd's sleep targets masked, logind ignoring the lid) and each way a
// lease ends switches it back on.

#include "Logind.h"
#include "OrvantaInContainer.h"
#include "SystemContainer.h"
#include "tests/support/Eventually.h"
#include "tests/support/FileText.h"

#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace orvanta::test {
namespace {

using namespace std::chrono_literals;

constexpr uid_t nobody = 65534;

/// Whether the helper catches its stop signals yet (it takes connections a moment before).
bool catchesStopSignals(pid_t hostPid) {
    std::ifstream status("/proc/" + std::to_string(hostPid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("SigCgt:", 0) == 0) {
            unsigned long long caught = std::stoull(line.substr(7), nullptr, 16);
            unsigned long long stop = (1ull << (SIGTERM - 1)) | (1ull << (SIGINT - 1));
            return (caught & stop) == stop;
        }
    }
    return false;
}

/// How a test ends the lease it took with `renew 0 0 SECONDS`.
struct Ending {
    const char* name;
    int seconds;
    /// The client's request and the helper's reply, or none for a stop signal to the helper.
    const char* request;
    const char* reply;
};

void PrintTo(const Ending& ending, std::ostream* out) {
    *out << ending.name;
}

const Ending endings[] = {
    {"Release", 10, "release", "true ready"},
    {"Expiry", 2, nullptr, nullptr},
    {"RefusedRenewal", 10, "renew 0 7 10", "false invalidRequest"},
    {"Sigterm", 10, nullptr, nullptr},
};

class HelperLeaseSystemTest : public SystemContainerTest,
                              public ::testing::WithParamInterface<Ending> {
protected:
    void SetUp() override {
        SystemContainerTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        copies = installPrograms(*container);
        fakeLaptopPower(*container);
        container->fakeSleepStates();
        before = sleepSwitches(*container);
        ASSERT_EQ(before.canSuspend, "yes");
        ASSERT_NE(before, sleepSwitchedOff());

        TestProcess::Options io;
        io.pipeOutput = false;
        io.errorFile = (logs.path() / "helper.err").string();
        helper = container->start({builtPrograms().helper}, {}, io);
        ASSERT_TRUE(eventually([&] {
            return helper->wait(0ms) ||
                   (fileExists(*container, helperSocket) && catchesStopSignals(helper->hostPid()));
        }));
        ASSERT_FALSE(helper->wait(0ms)) << readLog();
    }

    std::string readLog() const {
        return "the helper logged:\n" + fileText(logs.path() / "helper.err").value_or("");
    }

    TempDir logs;
    BuiltPrograms copies;
    SleepSwitches before;
    std::unique_ptr<ContainerProcess> helper;
};

TEST_P(HelperLeaseSystemTest, ALeaseSwitchesSleepOffForRealAndItsEndSwitchesItBackOn) {
    const Ending& ending = GetParam();
    SystemContainer::RunOptions asNobody;
    asNobody.uid = nobody;
    auto client = container->start({copies.client}, asNobody);
    client->io().write("renew 0 0 " + std::to_string(ending.seconds) + "\n");
    ASSERT_EQ(client->io().readLine(10s), "true active") << readLog();

    EXPECT_EQ(describe(sleepSwitches(*container)), describe(sleepSwitchedOff()));
    EXPECT_TRUE(fileExists(*container, recoveryRecord));
    auto start = container->run({"systemctl", "start", "suspend.target"});
    EXPECT_EQ(start.status, 1);
    EXPECT_EQ(start.err, "Failed to start suspend.target: Unit suspend.target is masked.\n");
    EXPECT_NE(suspendHonouringInhibitors(*container).status, 0);
    EXPECT_EQ(container->sleepStateFile(), "freeze mem\n");

    if (ending.request) {
        client->io().write(std::string(ending.request) + "\n");
        EXPECT_EQ(client->io().readLine(10s), ending.reply);
    } else if (std::string(ending.name) == "Sigterm") {
        helper->signal(SIGTERM);
        EXPECT_EQ(helper->wait(10s), 0) << readLog();
    } else {
        // Not renewed: still off until the expiry, back on at the first watchdog tick after it.
        EXPECT_EQ(sleepSwitches(*container).canSuspend, "no");
    }

    EXPECT_TRUE(eventually([&] { return sleepSwitches(*container) == before; }))
        << "now: " << describe(sleepSwitches(*container)) << "\nbefore: " << describe(before)
        << "\n"
        << readLog();
    EXPECT_FALSE(fileExists(*container, recoveryRecord));
    auto suspend = suspendHonouringInhibitors(*container);
    EXPECT_EQ(suspend.status, 0) << suspend.err;
    EXPECT_TRUE(eventually([&] { return container->sleepStateFile() == "mem\n"; }, 30s))
        << journal(*container);
}

INSTANTIATE_TEST_SUITE_P(Endings, HelperLeaseSystemTest, ::testing::ValuesIn(endings),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace orvanta::test
