#include "helper/BoundedCommand.h"

#include "closedlid/ClosedLidFailure.h"
#include "platform/files/ExclusiveFileLock.h"
#include "tests/support/Eventually.h"
#include "tests/support/FileText.h"
#include "tests/support/TempDir.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace orvanta {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class BoundedCommandTest : public ::testing::Test {
protected:
    test::TempDir temp;

    /// A shell script in the test's folder; it is the program, not a shell command line.
    fs::path script(const std::string& name, const std::string& body) {
        fs::path path = temp.path() / name;
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        fs::permissions(path, fs::perms::owner_all);
        return path;
    }

    std::string outcome(const fs::path& program, std::chrono::milliseconds timeout = 3000ms) {
        try {
            return "output: " + runBoundedCommand(program, {}, timeout);
        } catch (const ClosedLidError& error) {
            return std::string(rawValue(error.failure()));
        }
    }

    std::string readFile(const fs::path& path) { return test::fileText(path).value_or(""); }

    pid_t readPid(const std::string& name) {
        pid_t pid = 0;
        std::ifstream(temp.path() / name) >> pid;
        return pid;
    }
};

bool processGone(pid_t pid) {
    return kill(pid, 0) != 0 && errno == ESRCH;
}

/// How a process that became ours ended: "killed" for SIGKILL, or what else happened within
/// five seconds. Needs this process to be the subreaper, so that orphans come to it.
std::string endingOf(pid_t pid) {
    for (int round = 0; round < 500; ++round) {
        int status = 0;
        pid_t got = waitpid(pid, &status, WNOHANG);
        if (got == pid) {
            if (WIFSIGNALED(status)) {
                return WTERMSIG(status) == SIGKILL ? "killed"
                                                   : "signal " + std::to_string(WTERMSIG(status));
            }
            return "exited " + std::to_string(WEXITSTATUS(status));
        }
        if (got < 0) {
            return "not ours: " + std::string(std::strerror(errno));
        }
        std::this_thread::sleep_for(10ms);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return "still running";
}

/// Processes that a run leaves behind are handed to this test, which can then tell how they
/// ended instead of losing them to init.
class OrphanCatchingTest : public BoundedCommandTest {
protected:
    void SetUp() override { ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0); }
    void TearDown() override { prctl(PR_SET_CHILD_SUBREAPER, 0); }

    /// Waits for a pid written to `name`.
    pid_t awaitPid(const std::string& name) {
        test::eventually([&] { return readPid(name) > 0; }, 5s);
        return readPid(name);
    }

    /// Runs `program` under runLockedCommand in a child of the test, as the helper would, and
    /// kills that child with SIGKILL as soon as the program has written `started`.
    void killTheRunnerDuring(const fs::path& program, const std::string& started) {
        pid_t runner = fork();
        ASSERT_GE(runner, 0);
        if (runner == 0) {
            try {
                runLockedCommand(program, {}, lock, 30000ms);
            } catch (...) {
            }
            _exit(0);
        }
        ASSERT_GT(awaitPid(started), 0);
        kill(runner, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(runner, &status, 0), runner);
        ASSERT_TRUE(WIFSIGNALED(status));
    }

    fs::path lock = temp.path() / "power-command.lock";
};

TEST_F(BoundedCommandTest, PassesArgumentsAsTheyAreWithoutAShell) {
    fs::path echo = script("echo-arguments", "printf '[%s]\\n' \"$@\"; echo noise >&2");
    std::vector<std::string> arguments = {"-a", "two words", "$(id)", "*", ""};
    EXPECT_EQ(runBoundedCommand(echo, arguments), "[-a]\n[two words]\n[$(id)]\n[*]\n[]\n");
}

TEST_F(BoundedCommandTest, ChildStandardErrorIsTheNullDevice) {
    // What the command prints on its error stream must not reach the helper's log.
    fs::path where = script("stderr-target", "readlink /proc/self/fd/2");
    EXPECT_EQ(runBoundedCommand(where, {}), "/dev/null\n");
}

TEST_F(BoundedCommandTest, OutputUpToTheLimitIsReturnedWhole) {
    std::string output = runBoundedCommand(script("limit", "printf '%65535s' ''"), {});
    EXPECT_EQ(output, std::string(65535, ' '));
    EXPECT_EQ(outcome(script("empty", "exit 0")), "output: ");
}

TEST_F(BoundedCommandTest, FailingCommandsAreUnavailable) {
    struct Case {
        const char* name;
        const char* body;
    };
    const Case cases[] = {
        {"exit status 1", "echo ' SleepDisabled 1'; exit 1"},
        {"exit status 255", "exit 255"},
        {"killed by a signal", "kill -KILL $$"},
        {"one byte over the limit", "printf '%65536s' ''"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outcome(script("failing", c.body)), "unavailable");
    }
}

TEST_F(BoundedCommandTest, OutputFarBeyondAPipeBufferDoesNotStallTheChild) {
    // The marker is written only once all the output has been taken from the pipe.
    fs::path flood = script("flood", "head -c 1000000 /dev/zero; touch \"$0.done\"");
    EXPECT_EQ(outcome(flood), "unavailable");
    EXPECT_TRUE(fs::exists(flood.string() + ".done"));
}

TEST_F(BoundedCommandTest, InvalidUtf8BecomesReplacementCharacters) {
    fs::path mixed = script("mixed", "printf 'a\\377b\\342\\202c\\303\\251'");
    EXPECT_EQ(runBoundedCommand(mixed, {}), "a\xEF\xBF\xBD"
                                            "b\xEF\xBF\xBD"
                                            "c\xC3\xA9");
}

TEST_F(BoundedCommandTest, HangingCommandIsKilledAtThreeSeconds) {
    fs::path hang = script("hang", "echo $$ > \"$0.pid\"; exec sleep 30");
    EXPECT_EQ(outcome(hang), "unavailable");
    pid_t pid = readPid("hang.pid");
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(processGone(pid)) << "the child was neither killed nor reaped";
}

TEST_F(BoundedCommandTest, OutputHeldOpenPastTheDeadlineIsUnavailable) {
    // The child exits at once, but what it left behind keeps the pipe open: the output can
    // never be known to be whole.
    fs::path leaver = script("leaver", "sleep 30 & echo $! > \"$0.pid\"; echo partial");
    EXPECT_EQ(outcome(leaver, 300ms), "unavailable");
    pid_t pid = readPid("leaver.pid");
    ASSERT_GT(pid, 0);
    kill(pid, SIGKILL);
}

TEST_F(OrphanCatchingTest, WhatTheCommandLeftInItsGroupIsKilledAtTheLimitAndAtItsEnd) {
    struct Case {
        const char* name;
        const char* body;
        std::chrono::milliseconds timeout;
        const char* expected;
    };
    const Case cases[] = {
        {"at the limit", "sleep 30 & echo $! > \"$0.pid\"; exec sleep 30", 300ms, "unavailable"},
        {"after a normal end", "sleep 30 >/dev/null & echo $! > \"$0.pid\"; echo done", 3000ms,
         "output: done\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(temp.path() / "leaver.pid");
        EXPECT_EQ(outcome(script("leaver", c.body), c.timeout), c.expected);
        pid_t left = readPid("leaver.pid");
        ASSERT_GT(left, 0);
        EXPECT_EQ(endingOf(left), "killed");
    }
}

TEST_F(OrphanCatchingTest, CommandDiesWithTheProcessThatStartedIt) {
    fs::path hang = script("hang", "echo $$ > \"$0.pid\"; exec sleep 30");
    killTheRunnerDuring(hang, "hang.pid");
    EXPECT_EQ(endingOf(readPid("hang.pid")), "killed");
}

TEST_F(OrphanCatchingTest, NextCommandWaitsForEveryProcessOfAnEarlierOneThatCouldStillAct) {
    // The command dies with its runner, but what it started lives on with the lock and acts
    // late; the next command must come after it.
    fs::path slow = script("slow", "(sleep 0.4; echo late >> \"$0.trail\") &\n"
                                   "echo $! > \"$0.child\"; echo $$ > \"$0.pid\"; wait");
    fs::path quick =
        script("quick", "echo now >> \"" + (temp.path() / "slow.trail").string() + "\"");
    killTheRunnerDuring(slow, "slow.pid");
    EXPECT_EQ(runLockedCommand(quick, {}, lock), "");
    EXPECT_EQ(readFile(temp.path() / "slow.trail"), "late\nnow\n");
    EXPECT_EQ(endingOf(readPid("slow.pid")), "killed");
    EXPECT_EQ(endingOf(readPid("slow.child")), "exited 0");
}

TEST_F(BoundedCommandTest, LockThatStaysHeldMakesTheCommandUnavailable) {
    fs::path lock = temp.path() / "power-command.lock";
    auto held = ExclusiveFileLock::acquire(lock, 0ms);
    ASSERT_TRUE(held);
    fs::path marker = temp.path() / "ran";
    fs::path touch = script("touch", "touch \"" + marker.string() + "\"");
    auto began = std::chrono::steady_clock::now();
    try {
        runLockedCommand(touch, {}, lock);
        ADD_FAILURE() << "the command ran";
    } catch (const ClosedLidError& error) {
        EXPECT_EQ(error.failure(), ClosedLidFailure::unavailable);
    }
    EXPECT_GE(std::chrono::steady_clock::now() - began, powerCommandLockWait);
    EXPECT_FALSE(fs::exists(marker));
    held.reset();
    EXPECT_EQ(runLockedCommand(touch, {}, lock), "");
    EXPECT_TRUE(fs::exists(marker));
}

TEST_F(BoundedCommandTest, ProgramThatCannotStartIsALaunchError) {
    fs::path notExecutable = temp.path() / "plain";
    std::ofstream(notExecutable) << "#!/bin/sh\n";
    fs::permissions(notExecutable, fs::perms::owner_read | fs::perms::owner_write);
    struct Case {
        fs::path program;
        std::errc expected;
    };
    const Case cases[] = {
        {temp.path() / "missing", std::errc::no_such_file_or_directory},
        {notExecutable, std::errc::permission_denied},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        try {
            runBoundedCommand(c.program, {"-g"});
            ADD_FAILURE() << "the program ran";
        } catch (const std::system_error& error) {
            EXPECT_EQ(error.code(), c.expected);
        }
    }
}

} // namespace
} // namespace orvanta
