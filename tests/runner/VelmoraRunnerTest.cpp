/*
 * Runs the built VelmoraRunner as a separate process and judges it by its output, exit status and
 * process ids. The tests tell its failures apart by status: 64 for a path it refuses, 71 for a
 * failed setpgid and 127 for a program that cannot be executed. Two helper programs assist: one
 * prints the ids and arguments it was given, the other starts the runner with setpgid made to
 * fail.
 */
#include "tests/support/ProgramRun.h"
#include "tests/support/TempDir.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <unistd.h>

namespace orvanta {
namespace {

using test::binPath;
using test::ProgramOptions;
using test::runProgram;

namespace fs = std::filesystem;

// The list becomes the whole argument vector, so the runner's own path has to come first. Taking
// it by value leaves the caller's case unchanged.
std::vector<std::string> runnerArgs(std::vector<std::string> args) {
    args.insert(args.begin(), binPath("VelmoraRunner"));
    return args;
}

// The stream is a temporary that closes at the end of its statement, so the text is written out
// before the permissions change and before anything runs the file. The permissions are replaced,
// not added to.
void writeScript(const fs::path& path, const std::string& text, fs::perms perms) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
    fs::permissions(path, perms);
}

TEST(VelmoraRunner, RefusesAMissingOrRelativePathWithoutRunningAnything) {
    // Programs that would answer if the runner looked them up relative to the working
    // directory or on the command path.
    test::TempDir dir;
    const std::string script = "#!/bin/sh\necho ran\n";
    writeScript(dir.path() / "bin" / "tool", script, fs::perms::owner_all);
    writeScript(dir.path() / "tool", script, fs::perms::owner_all);
    ProgramOptions options;
    options.workingDirectory = dir.path().string();
    options.env["PATH"] =
        dir.path().string() + ":" + (dir.path() / "bin").string() + ":/usr/bin:/bin";

    // The fifth case has an absolute path in second place, which must not make up for the relative
    // one in front of it.
    const std::vector<std::vector<std::string>> cases = {
        {}, {"bin/tool"}, {"tool"}, {"./tool"}, {"tool", "/bin/echo"}, {""},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args.empty() ? "(no arguments)" : "first argument '" + args[0] + "'");
        auto result = runProgram(binPath("VelmoraRunner"), runnerArgs(args), options);
        EXPECT_EQ(result.status, 64);
        EXPECT_FALSE(result.signaled);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "");
    }
}

TEST(VelmoraRunner, RunsTheProgramWithItsArgumentsEnvironmentAndStatus) {
    struct Case {
        std::vector<std::string> args;
        std::string out;
        int status;
    };
    // Echo puts one blank between arguments, so " edge " shows two blanks before it and one after.
    // With no operand after the command text, sh sets $0 to the name it was started by, which
    // shows that the program receives its own path as argument zero.
    const std::vector<Case> cases = {
        {{"/bin/echo", "hello", "world", "two  blanks", " edge "},
         "hello world two  blanks  edge \n",
         0},
        {{"/bin/sh", "-c", "printf '%s|%s' \"$0\" \"$RUNNER_PROBE\"; exit 3"},
         "/bin/sh|probe value",
         3},
    };
    ProgramOptions options;
    options.env["RUNNER_PROBE"] = "probe value";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        auto result = runProgram(binPath("VelmoraRunner"), runnerArgs(c.args), options);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.status, c.status);
    }
}

TEST(VelmoraRunner, ProgramLeadsItsOwnGroupInTheRunnersProcess) {
    // Both starts have to end the same way, with the program leading its group, whether or not the
    // runner still had to create that group.
    for (bool alreadyLeader : {false, true}) {
        SCOPED_TRACE(alreadyLeader ? "started leading its group" : "started in the test's group");
        ProgramOptions options;
        options.newProcessGroup = alreadyLeader;
        auto result =
            runProgram(binPath("VelmoraRunner"),
                       runnerArgs({RUNNER_PROCESS_REPORT, "a b", "", "--", "c"}), options);
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, "");

        std::istringstream lines(result.out);
        long pid = 0, pgid = 0, ppid = 0;
        lines >> pid >> pgid >> ppid;
        ASSERT_TRUE(lines) << result.out;
        EXPECT_EQ(pgid, pid);
        EXPECT_NE(pgid, static_cast<long>(getpgrp()));
        // The program's parent is this test: the runner replaced itself instead of starting a
        // child of its own.
        EXPECT_EQ(ppid, static_cast<long>(getpid()));

        // Reading the numbers stops before the line's end, so the rest begins with that newline.
        // The empty argument shows as [] and "--" is passed on like any other.
        std::string rest((std::istreambuf_iterator<char>(lines)), {});
        EXPECT_EQ(rest, "\n[" RUNNER_PROCESS_REPORT "]\n[a b]\n[]\n[--]\n[c]\n");
    }
}

TEST(VelmoraRunner, ReportsAProgramThatCannotRun) {
    test::TempDir dir;
    writeScript(dir.path() / "not-executable", "#!/bin/sh\necho ran\n",
                fs::perms::owner_read | fs::perms::owner_write);

    // The script has no execute bit for anyone, so even root is denied. A directory is refused
    // with the same error.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/no/such/program", "execv: No such file or directory\n"},
        {(dir.path() / "not-executable").string(), "execv: Permission denied\n"},
        {dir.path().string(), "execv: Permission denied\n"},
    };
    for (const auto& [path, err] : cases) {
        SCOPED_TRACE(path);
        auto result = runProgram(binPath("VelmoraRunner"), runnerArgs({path, "argument"}));
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, err);
        EXPECT_EQ(result.status, 127);
    }
}

TEST(VelmoraRunner, TestsThePathFirstAndSetsTheGroupOnlyWhenNotLeadingIt) {
    // Every setpgid of the runner fails here, so a call shows as status 71.
    const auto refused = [](std::vector<std::string> args, bool leader) {
        // The helper is argument zero and the runner the program it executes. A seccomp filter and
        // the process group both survive execv, so a runner started as leader still leads its
        // group.
        args.insert(args.begin(), {RUNNER_SETPGID_REFUSED, binPath("VelmoraRunner")});
        ProgramOptions options;
        options.newProcessGroup = leader;
        return runProgram(RUNNER_SETPGID_REFUSED, args, options);
    };
    const auto probe = refused({"/bin/true"}, true);
    // Status 3 comes from the helper when it can't install its filter; /bin/true itself would give
    // 0.
    if (probe.status == 3) {
        GTEST_SKIP() << "no seccomp filter can be installed here: " << probe.err;
    }

    // The second case would end with 71 if the group were set before the path was checked, and the
    // third if a leader called setpgid at all.
    const struct {
        const char* what;
        std::vector<std::string> args;
        bool leader;
        std::string out;
        std::string err;
        int status;
    } cases[] = {
        {"not leading its group",
         {"/bin/echo", "ran"},
         false,
         "",
         "setpgid: Operation not permitted\n",
         71},
        {"a relative path is refused before the group is touched",
         {"bin/echo", "ran"},
         false,
         "",
         "",
         64},
        {"already leading its group", {"/bin/echo", "ran"}, true, "ran\n", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto result = refused(c.args, c.leader);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(result.status, c.status);
    }
}

} // namespace
} // namespace orvanta
