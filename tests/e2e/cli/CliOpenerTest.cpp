// orvantactl copied into a tree of its own, beside an opener script that plays a URL opener
// which delivers nothing, fails, or is missing.
#include "tests/support/ProgramRun.h"
#include "tests/support/TempDir.h"

#include <fstream>
#include <gtest/gtest.h>
#include <regex>

namespace orvanta::test {
namespace {

namespace fs = std::filesystem;

// Each test gets its own tree with a copy of the tool under bin, but no opener: a test that does
// not call installOpener runs with the opener missing. The opener's log is the evidence of what
// the tool asked for.
struct CopiedTool : ::testing::Test {
    TempDir tree;
    fs::path tool;
    fs::path opener;
    // Initialised from tree, which must therefore stay declared above it.
    fs::path openerLog = tree.path() / "opener-arguments";

    CopiedTool() { placeTool(tree.path() / "bin" / "orvantactl"); }

    /// Copies the tool to `path`; its opener is then found at ../libexec/orvanta/open from there.
    void placeTool(const fs::path& path) {
        // May be called again: tool and opener then point to the new place, and the earlier copy
        // stays where it was. For Contents/MacOS/orvantactl the opener is
        // Contents/libexec/orvanta/open.
        tool = path;
        opener = path.parent_path().parent_path() / "libexec" / "orvanta" / "open";
        fs::create_directories(tool.parent_path());
        fs::create_directories(opener.parent_path());
        fs::copy_file(binPath("orvantactl"), tool);
    }

    /// An opener that writes its arguments, one a line, and exits with `status`.
    void installOpener(int status) {
        // The stream is a temporary, closed at the end of this statement; a script still open for
        // writing could not be executed. Each call overwrites the log, so it holds the last call
        // only. The log path stands in single quotes and must not contain one.
        std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << openerLog.string()
                              << "'\nexit " << status << "\n";
        fs::permissions(opener, fs::perms::owner_all);
    }

    // Gives an empty string when the opener never ran, since the log is then missing.
    std::string openerArguments() {
        std::ifstream log(openerLog);
        return {std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>()};
    }

    /// Runs the tool by `startedAs` (the copied tool itself unless given).
    ProgramResult orvantactl(const std::vector<std::string>& words, fs::path startedAs = {}) {
        if (startedAs.empty()) {
            startedAs = tool;
        }
        // The first argument is the path used to start the tool, so a link or a path with .. shows
        // up there as well.
        std::vector<std::string> args{startedAs.string()};
        args.insert(args.end(), words.begin(), words.end());
        ProgramOptions options;
        options.env["HOME"] = tree.path().string();
        return runProgram(startedAs.string(), args, options);
    }
};

const std::string uuid = "[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}";

TEST_F(CopiedTool, AnOpenerThatDeliversNothingTimesOutAfterFiveSeconds) {
    // Status 0 reports success although no app gets the request, so the tool waits out its whole
    // limit and this test takes about five seconds.
    installOpener(0);
    ProgramResult result = orvantactl({"extend", "+30"});
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "orvantactl: Orvanta did not answer within five seconds.\n");
    EXPECT_EQ(result.status, 2);
    // The sign of +30 is not sent on: the request carries minutes=30.
    EXPECT_TRUE(std::regex_match(
        openerArguments(), std::regex("-g\norvanta://extend\\?request=" + uuid + "&minutes=30\n")))
        << openerArguments();
}

TEST_F(CopiedTool, AnOpenerThatFailsIsALaunchFailure) {
    installOpener(1);
    // The log shows both conversions: the space becomes %20 and 2h becomes 7200 seconds.
    ProgramResult result = orvantactl({"lease", "acquire", "--name", "my build", "--ttl", "2h"});
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "orvantactl: Orvanta could not be opened. Install and launch the app "
                          "once, then try again.\n");
    EXPECT_EQ(result.status, 2);
    EXPECT_TRUE(std::regex_match(openerArguments(),
                                 std::regex("-g\norvanta://lease-acquire\\?request=" + uuid +
                                            "&name=my%20build&ttl=7200\n")))
        << openerArguments();
}

TEST_F(CopiedTool, AMissingOpenerIsAPlatformErrorWithStatus1) {
    // No opener was installed, so starting it fails. That gives status 1, while an opener that
    // runs and fails gives 2.
    ProgramResult result = orvantactl({"stop"});
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              "orvantactl: cannot start " + opener.string() + ": No such file or directory\n");
    EXPECT_EQ(result.status, 1);
}

TEST_F(CopiedTool, InsideABundleTheOpenerIsToldTheBundleUnlessStartedThroughALink) {
    fs::path bundle = tree.path() / "Orvanta.app";
    placeTool(bundle / "Contents" / "MacOS" / "orvantactl");
    installOpener(1);
    fs::path link = tree.path() / "orvantactl-link";
    // Made after placeTool, which has just changed what tool points to.
    fs::create_symlink(tool, link);
    // The directory must exist, because the system looks up X before it follows the .. after it.
    fs::create_directory(bundle / "Contents" / "X");
    struct Case {
        fs::path startedAs;
        std::string leadingArguments;
    };
    for (const Case& entry : std::vector<Case>{
             {tool, "-g\n-a\n" + bundle.string() + "\n"},
             {bundle / "Contents" / "X" / ".." / "MacOS" / "orvantactl",
              "-g\n-a\n" + bundle.string() + "\n"},
             {link, "-g\n"},
         }) {
        // Without this, the log of the case before could satisfy the checks when the opener did
        // not run.
        fs::remove(openerLog);
        ProgramResult result = orvantactl({"stop"}, entry.startedAs);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "orvantactl: Orvanta could not be opened. Install and launch the "
                              "app once, then try again.\n");
        EXPECT_EQ(result.status, 2) << entry.startedAs;
        std::string arguments = openerArguments();
        // Compared as plain text, because a path may hold regex characters such as the dot in
        // Orvanta.app. It is fatal because substr below throws if the text is shorter than the
        // prefix.
        ASSERT_TRUE(arguments.starts_with(entry.leadingArguments)) << arguments;
        EXPECT_TRUE(std::regex_match(arguments.substr(entry.leadingArguments.size()),
                                     std::regex("orvanta://stop\\?request=" + uuid + "\n")))
            << arguments;
    }
}

} // namespace
} // namespace orvanta::test
