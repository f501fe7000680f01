/*
 * Runs real shell scripts from a temporary folder through `runBoundedCommand` and checks what
 * comes back. Its bounds are a size limit for the output and a deadline. A command that starts but
 * breaks a bound or ends badly gives a `ClosedLidError`, while one that cannot be started gives a
 * `std::system_error`. Where processes could be left behind, the scripts write a process id next
 * to themselves for the test to look up.
 */
#include "BoundedCommand.h"

#include "ClosedLidFailure.h"
#include "TempDir.h"

#include <cerrno>
#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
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
        // The stream is closed by the end of this statement; a file still open for writing could
        // not be executed.
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        fs::permissions(path, fs::perms::owner_all);
        return path;
    }

    // The prefix keeps a command's own output apart from a failure value, even if it printed the
    // word "unavailable".
    std::string outcome(const fs::path& program, std::chrono::milliseconds timeout = 3000ms) {
        try {
            return "output: " + runBoundedCommand(program, {}, timeout);
        } catch (const ClosedLidError& error) {
            return std::string(rawValue(error.failure()));
        }
    }

    // Gives 0 when there is no number to read. Callers check for that before they signal, because
    // `kill` with 0 addresses the test's own process group.
    pid_t readPid(const std::string& name) {
        pid_t pid = 0;
        std::ifstream(temp.path() / name) >> pid;
        return pid;
    }
};

// A killed child that nobody has waited for still has its process id, so this holds only once it
// has been reaped too.
bool processGone(pid_t pid) {
    return kill(pid, 0) != 0 && errno == ESRCH;
}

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

// 65535 bytes is the most that is returned; 65536 is refused in the test below.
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
    // The byte 377 is invalid anywhere. 342 202 begins a three-byte character that "c" cuts short,
    // and the two give one replacement together. 303 251 is complete and stays.
    fs::path mixed = script("mixed", "printf 'a\\377b\\342\\202c\\303\\251'");
    // The literal is split because "b" and "c" are hex digits and would be taken into the escape
    // before them.
    EXPECT_EQ(runBoundedCommand(mixed, {}), "a\xEF\xBF\xBD"
                                            "b\xEF\xBF\xBD"
                                            "c\xC3\xA9");
}

TEST_F(BoundedCommandTest, HangingCommandIsKilledAtThreeSeconds) {
    // `exec` keeps the process id, so the number written by the shell is that of the sleeping
    // program.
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
    // The background `sleep` is not the direct child and may still be running, so the test ends it
    // itself.
    kill(pid, SIGKILL);
}

TEST_F(BoundedCommandTest, ProgramThatCannotStartIsALaunchError) {
    fs::path notExecutable = temp.path() / "plain";
    std::ofstream(notExecutable) << "#!/bin/sh\n";
    // Without an execute bit the file exists but cannot be started, which sets it apart from the
    // missing one.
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
