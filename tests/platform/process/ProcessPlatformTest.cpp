/*
 * Runs the launcher, the liveness probe and the wall clock against the real system instead of
 * fakes, so the shell, `/bin/true` and the kernel's own rules decide the outcomes. Launcher
 * results are either an exit status or a signal, while a program that never starts surfaces as an
 * exception. The probe tests create their own children and reap them, since what the probe reports
 * depends on whether the kernel still holds the process.
 */
#include "platform/base/WallClock.h"
#include "platform/process/LivenessProbe.h"
#include "platform/process/ProcessLauncher.h"

#include <ctime>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

namespace orvanta {
namespace {

TEST(SystemProcessLauncher, ReportsExitStatusOrSignal) {
    SystemProcessLauncher launcher;
    ChildTermination exited = launcher.run("/bin/sh", {"-c", "exit 3"});
    EXPECT_FALSE(exited.signaled);
    EXPECT_EQ(exited.status, 3);

    // `$$` is the shell's own pid, so the launched process itself dies of the signal instead of
    // reporting a status for some grandchild.
    ChildTermination killed = launcher.run("/bin/sh", {"-c", "kill -TERM $$"});
    EXPECT_TRUE(killed.signaled);
    EXPECT_EQ(killed.signal, SIGTERM);

    // The words arrive as given, empty ones and blanks included.
    EXPECT_EQ(
        launcher.run("/bin/sh", {"-c", "[ \"$1\" = '' ] && [ \"$2\" = 'a b' ]", "sh", "", "a b"})
            .status,
        0);
}

TEST(SystemProcessLauncher, AProgramThatCannotStartIsAnError) {
    SystemProcessLauncher launcher;
    try {
        launcher.run("/nonexistent/program", {});
        FAIL() << "started";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), ENOENT);
        EXPECT_EQ(std::string(error.what()),
                  "cannot start /nonexistent/program: No such file or directory");
    }
}

TEST(SystemLivenessProbe, TellsARunningProcessFromAReapedOne) {
    SystemLivenessProbe probe;
    EXPECT_TRUE(probe.exists(currentProcessIdentifier()));

    pid_t child = -1;
    char* argv[] = {const_cast<char*>("/bin/true"), nullptr};
    ASSERT_EQ(posix_spawn(&child, "/bin/true", nullptr, nullptr, argv, nullptr), 0);
    // The wait must come before the probe: an ended but unreaped child is a zombie, and its pid
    // still exists.
    ASSERT_EQ(waitpid(child, nullptr, 0), child);
    EXPECT_FALSE(probe.exists(child));
}

TEST(SystemLivenessProbe, AProcessOfAnotherUserExists) {
    // Signal 0 to a process of another user fails with EPERM, yet the process is there.
    if (getuid() != 0) {
        SystemLivenessProbe probe;
        EXPECT_TRUE(probe.exists(1));
        return;
    }
    pid_t parent = getpid();
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        constexpr uid_t nobody = 65534;
        // The group goes first, because after `setuid` gives up root the process may no longer
        // change its group.
        if (setgid(nobody) != 0 || setuid(nobody) != 0) {
            _exit(2);
        }
        SystemLivenessProbe probe;
        // The child can report only through its exit status: 0 for found, 1 for not found, 2 for a
        // failed user switch, which the parent turns into a skip.
        _exit(probe.exists(parent) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 2) {
        GTEST_SKIP() << "cannot switch to the user nobody here";
    }
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(SystemWallClock, CountsFromTheReferenceDateAndSleeps) {
    SystemWallClock clock;
    double before = clock.now();
    // `std::time` drops the fraction of a second, so the two values differ even when both are
    // right; the tolerance of 2 covers that.
    EXPECT_NEAR(before, static_cast<double>(std::time(nullptr)) - 978307200.0, 2.0);
    clock.sleep(0.02);
    EXPECT_GE(clock.now() - before, 0.02);
}

} // namespace
} // namespace orvanta
