// Keeping the machine awake wherever the tool is run, on a booted system with the package and an
// SSH server installed and Debian's polkit as shipped plus the package's rule. bob logs in over
// SSH; carol's jobs run with no session at all, as a timer's or cron's do; alice sits at the
// console and asks for the suspends. In the package's group (or in sudo), `start`, a wake lease
// and `run` hold logind's block lock on sleep, and alice's suspend is refused until they let go.
// Outside it, the person is told that the machine may still sleep, why, and how an
// administrator lets them in; nothing is held, and alice's suspend goes through. One booted
// system serves every row, so they run as one test of one process.

#include "RemoteUsers.h"
#include "tests/support/Eventually.h"

#include <algorithm>
#include <chrono>
#include <gtest/gtest.h>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>

namespace orvanta::test {
namespace {

using namespace std::chrono_literals;

const std::string warning = "orvantactl: warning: the machine may still sleep: ";
const std::string stillSleeps = ", but the machine may still sleep: ";
const std::string commandLine = "the command's own line";

enum class Command { start, lease, run };

/// Who does what, and whether a group lets them keep the machine awake.
struct Row {
    const char* name;
    Way way;
    /// The group the user is in for the row ("orvanta", "sudo"), or none.
    const char* group;
    Command command;
};

void PrintTo(const Row& value, std::ostream* out) {
    *out << value.name;
}

const Row rows[] = {
    {"SshInTheGroupStart", Way::ssh, "orvanta", Command::start},
    {"SshInTheGroupLease", Way::ssh, "orvanta", Command::lease},
    {"SshInTheGroupRun", Way::ssh, "orvanta", Command::run},
    {"SshOutsideStart", Way::ssh, nullptr, Command::start},
    {"SshOutsideLease", Way::ssh, nullptr, Command::lease},
    {"SshOutsideRun", Way::ssh, nullptr, Command::run},
    {"NoSessionInTheGroupStart", Way::noSession, "orvanta", Command::start},
    {"NoSessionInTheGroupLease", Way::noSession, "orvanta", Command::lease},
    {"NoSessionInTheGroupRun", Way::noSession, "orvanta", Command::run},
    {"NoSessionInSudoRun", Way::noSession, "sudo", Command::run},
    {"NoSessionOutsideStart", Way::noSession, nullptr, Command::start},
    {"NoSessionOutsideLease", Way::noSession, nullptr, Command::lease},
    {"NoSessionOutsideRun", Way::noSession, nullptr, Command::run},
};

/// The script of a row's job: the command, its output kept; a wait for the test; the release.
/// `run` ends with its command, which reads one line from its standard input and prints it.
std::string scriptOf(Command command) {
    switch (command) {
    case Command::start:
        return "orvantactl start >row.out 2>row.err\n"
               "echo $? >row.status\n"
               "read line\n"
               "orvantactl stop\n";
    case Command::lease:
        return "orvantactl lease acquire --name 'nightly backup' >row.out 2>row.err\n"
               "echo $? >row.status\n"
               "read line\n"
               "orvantactl lease release \"$(head -n 1 row.out)\"\n";
    case Command::run:
        return "orvantactl run -- head -n 1 >row.out 2>row.err\n"
               "echo $? >row.status\n";
    }
    return "";
}

std::size_t lines(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

/// The one booted system of every test here, up before the first and gone after the last.
class RemoteUsersEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        const RemoteUsersPackages packages{ORVANTA_SSH_DEBS, ORVANTA_TEST_PACKAGE};
        if (auto reason = RemoteUsers::cannotRunReason(packages); !reason.empty()) {
            skipped = reason;
            return;
        }
        const auto began = std::chrono::steady_clock::now();
        try {
            users = std::make_unique<RemoteUsers>(packages);
        } catch (const ContainerCannotBoot& failure) {
            skipped = failure.what();
            return;
        } catch (const std::exception& failure) {
            broken = failure.what();
            return;
        }
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - began;
        std::cout << "booted, installed and logged everyone in: " << took.count() << " s\n";
    }

    void TearDown() override { users.reset(); }

    inline static std::unique_ptr<RemoteUsers> users;
    inline static std::string skipped;
    inline static std::string broken;
};

const auto* const environment = ::testing::AddGlobalTestEnvironment(new RemoteUsersEnvironment);

class SshSystemTest : public ::testing::TestWithParam<Row> {
protected:
    void SetUp() override {
        if (!RemoteUsersEnvironment::skipped.empty()) {
            GTEST_SKIP() << RemoteUsersEnvironment::skipped;
        }
        ASSERT_EQ(RemoteUsersEnvironment::broken, "");
        users = RemoteUsersEnvironment::users.get();
        users->forgetSuspends();
    }

    /// logind's lock of the app on sleep, held by `user`, as a list of zero or one.
    static std::vector<Inhibitor> sleepLocks(const std::string& user) {
        auto locks = users->appLocks(user);
        std::erase_if(locks, [](const Inhibitor& lock) { return !contains(lock.what, "sleep"); });
        return locks;
    }

    /// alice's suspend goes through, once nothing of `user` holds it back.
    static void expectSuspendGoesThrough(const std::string& user) {
        ASSERT_TRUE(eventually([&] { return sleepLocks(user).empty(); })) << users->report();
        auto suspend = users->aliceSuspends();
        EXPECT_EQ(suspend.status, 0) << suspend.err << users->report();
        EXPECT_TRUE(eventually([&] { return users->suspended(); }, 30s)) << users->report();
    }

    static nlohmann::json status(const std::string& user) {
        return nlohmann::json::parse(users->statusJson(user));
    }

    inline static const RemoteUsers* users = nullptr;
};

TEST_P(SshSystemTest, KeepsTheMachineAwakeOrSaysWhyNot) {
    const Row& row = GetParam();
    const std::string user = RemoteUsers::userOf(row.way);
    const bool allowed = row.group != nullptr;
    const std::string fix = "sudo adduser " + user + " orvanta";
    for (const char* group : {"orvanta", "sudo"}) {
        users->setMember(user, group, allowed && std::string(group) == row.group);
    }
    const auto began = std::chrono::steady_clock::now();

    auto job = users->start(row.way, scriptOf(row.command));
    if (row.command == Command::run) {
        // run prints nothing of its own before its command ends, but for the warning.
        ASSERT_TRUE(eventually([&] {
            return allowed ? !sleepLocks(user).empty() : contains(job->file("row.err"), warning);
        })) << job->file("row.err")
            << users->report();
    } else {
        ASSERT_TRUE(eventually([&] { return job->hasFile("row.status"); })) << users->report();
        EXPECT_EQ(job->file("row.status"), "0\n");
        const std::string out = job->file("row.out");
        const std::string err = job->file("row.err");
        ASSERT_EQ(lines(out), 1u) << out << err;
        if (row.command == Command::start) {
            EXPECT_EQ(out.rfind("Keep-awake session started with no time limit", 0), 0u) << out;
            EXPECT_EQ(contains(out, stillSleeps), !allowed) << out;
            EXPECT_EQ(contains(out, fix), !allowed) << out;
            EXPECT_EQ(err, "");
        } else {
            // The lease's identifier alone, as ever; the warning apart, on standard error.
            EXPECT_EQ(out.find(' '), std::string::npos) << out;
            if (allowed) {
                EXPECT_EQ(err, "");
            } else {
                EXPECT_EQ(lines(err), 1u) << err;
                EXPECT_EQ(err.rfind(warning, 0), 0u) << err;
                EXPECT_TRUE(contains(err, fix)) << err;
            }
        }
    }

    nlohmann::json report;
    if (allowed) {
        ASSERT_TRUE(eventually([&] { return sleepLocks(user).size() == 1; })) << users->report();
        auto lock = sleepLocks(user).at(0);
        EXPECT_EQ(lock.what, "sleep");
        EXPECT_EQ(lock.mode, "block");
        EXPECT_TRUE(eventually([&] {
            report = status(user);
            return report.value("preventingSleep", false);
        })) << report.dump();

        // Refused while the lock is there.
        auto suspend = users->aliceSuspends();
        EXPECT_NE(suspend.status, 0) << users->report();
        EXPECT_FALSE(users->suspended());
    } else {
        EXPECT_TRUE(eventually([&] {
            report = status(user);
            return contains(report.value("pauseReason", ""), "logind refused the sleep lock");
        })) << report.dump();
        EXPECT_EQ(report.value("active", false), true) << report.dump();
        EXPECT_EQ(report.value("preventingSleep", true), false) << report.dump();
        EXPECT_TRUE(contains(report.value("pauseReason", ""), fix)) << report.dump();
        // Nothing that refuses a suspend; the idle lock, which logind grants anyone, may stay.
        EXPECT_TRUE(sleepLocks(user).empty()) << users->report();
        expectSuspendGoesThrough(user);
        users->forgetSuspends();
    }

    // The release: stop, lease release, or the command's end.
    EXPECT_EQ(job->goOn(commandLine), 0) << users->report();
    if (row.command == Command::run) {
        EXPECT_EQ(job->file("row.status"), "0\n");
        EXPECT_EQ(job->file("row.out"), commandLine + "\n");
        const std::string err = job->file("row.err");
        if (allowed) {
            EXPECT_EQ(err, "");
        } else {
            EXPECT_EQ(lines(err), 1u) << err;
            EXPECT_EQ(err.rfind(warning, 0), 0u) << err;
            EXPECT_TRUE(contains(err, fix)) << err;
        }
    }
    if (allowed) {
        expectSuspendGoesThrough(user);
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - began;
    std::cout << row.name << ": " << took.count() << " s\n";
}

INSTANTIATE_TEST_SUITE_P(Rows, SshSystemTest, ::testing::ValuesIn(rows),
                         [](const auto& info) { return std::string(info.param.name); });

/// The rule grants the group the lock on sleep and nothing else; everyone else keeps Debian's
/// policy. logind's own tool asks, so the app plays no part.
TEST_F(SshSystemTest, TheRuleGrantsTheSleepLockAndNothingMore) {
    const auto inhibit = [](const std::string& what) {
        return "systemd-inhibit --what=" + what + " --mode=block --who=test --why=test true\n";
    };
    users->setMember(RemoteUsers::bob, "orvanta", true);
    users->setMember(RemoteUsers::carol, "orvanta", false);
    users->setMember(RemoteUsers::carol, "sudo", false);
    EXPECT_EQ(users->run(Way::ssh, inhibit("sleep")).status, 0) << users->report();
    for (const char* what : {"handle-lid-switch", "shutdown", "sleep:handle-lid-switch"}) {
        SCOPED_TRACE(what);
        auto refused = users->run(Way::ssh, inhibit(what));
        EXPECT_NE(refused.status, 0);
        EXPECT_TRUE(contains(refused.err, "Access denied")) << refused.err;
    }
    auto outside = users->run(Way::noSession, inhibit("sleep"));
    EXPECT_NE(outside.status, 0);
    EXPECT_TRUE(contains(outside.err, "Access denied")) << outside.err;
}

/// An administrator's `adduser` counts at once, in a login that began before it: polkit reads
/// the group database at each request, not the groups of the login's processes.
TEST_F(SshSystemTest, JoiningTheGroupCountsWithinTheSameLogin) {
    users->setMember(RemoteUsers::bob, "orvanta", false);
    auto job = users->start(Way::ssh, "id -Gn >row.groups\n"
                                      "read line\n"
                                      "orvantactl run -- systemd-inhibit --list --no-pager "
                                      ">row.out 2>row.err\n");
    ASSERT_TRUE(eventually([&] { return job->hasFile("row.groups"); })) << users->report();
    users->setMember(RemoteUsers::bob, "orvanta", true);
    EXPECT_EQ(job->goOn(), 0) << job->file("row.err");
    // The login's own processes are still outside the group.
    EXPECT_EQ(job->file("row.groups"), "bob\n");
    EXPECT_EQ(job->file("row.err"), "");
    const std::string listing = job->file("row.out");
    bool held = false;
    std::istringstream rows(listing);
    for (std::string row; std::getline(rows, row);) {
        std::istringstream words(row);
        std::string who;
        std::string uid;
        std::string user;
        std::string pid;
        std::string command;
        std::string what;
        words >> who >> uid >> user >> pid >> command >> what;
        held = held || (who == "Orvanta" && user == "bob" && what == "sleep");
    }
    EXPECT_TRUE(held) << listing;
    expectSuspendGoesThrough(RemoteUsers::bob);
}

/// alice at the console keeps the machine awake as she always could: Debian lets a local active
/// session take the lock, with no group. Her own suspend would pass her own lock, so root's,
/// which honours every lock, is the one refused.
TEST_F(SshSystemTest, AtTheConsoleTheSessionKeepsTheMachineAwakeAsBefore) {
    users->setMember(RemoteUsers::alice, "orvanta", false);
    auto started = users->atTheConsole("orvantactl start --minutes 30\n");
    EXPECT_EQ(started.status, 0) << started.err;
    EXPECT_EQ(started.out, "Keep-awake session started for 30 minutes.\n");
    EXPECT_EQ(started.err, "");
    ASSERT_TRUE(eventually([&] { return sleepLocks(RemoteUsers::alice).size() == 1; }))
        << users->report();
    EXPECT_EQ(sleepLocks(RemoteUsers::alice).at(0).mode, "block");
    EXPECT_TRUE(
        eventually([&] { return status(RemoteUsers::alice).value("preventingSleep", false); }));
    auto sentence = users->atTheConsole("orvantactl status\n");
    EXPECT_EQ(sentence.out.rfind("Orvanta is keeping this Mac awake for another ", 0), 0u)
        << sentence.out;
    auto refused = suspendHonouringInhibitors(users->container());
    EXPECT_NE(refused.status, 0);
    EXPECT_FALSE(users->suspended());

    auto stopped = users->atTheConsole("orvantactl stop\n");
    EXPECT_EQ(stopped.status, 0) << stopped.err;
    ASSERT_TRUE(eventually([&] { return sleepLocks(RemoteUsers::alice).empty(); }))
        << users->report();
    auto through = suspendHonouringInhibitors(users->container());
    EXPECT_EQ(through.status, 0) << through.err;
    EXPECT_TRUE(eventually([&] { return users->suspended(); }, 30s)) << users->report();
}

} // namespace
} // namespace orvanta::test
