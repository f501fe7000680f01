// orvantactl copied into a tree of its own, beside an opener script that plays a URL opener
// which delivers nothing, fails, or is missing.
#include "ProgramRun.h"
#include "TempDir.h"

#include <fstream>
#include <gtest/gtest.h>
#include <regex>

namespace orvanta::test {
namespace {

namespace fs = std::filesystem;

struct CopiedTool : ::testing::Test {
    TempDir tree;
    fs::path tool = tree.path() / "bin" / "orvantactl";
    fs::path opener = tree.path() / "libexec" / "orvanta" / "open";
    fs::path openerLog = tree.path() / "opener-arguments";

    CopiedTool() {
        fs::create_directories(tool.parent_path());
        fs::create_directories(opener.parent_path());
        fs::copy_file(binPath("orvantactl"), tool);
    }

    /// An opener that writes its arguments, one a line, and exits with `status`.
    void installOpener(int status) {
        std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << openerLog.string()
                              << "'\nexit " << status << "\n";
        fs::permissions(opener, fs::perms::owner_all);
    }

    std::string openerArguments() {
        std::ifstream log(openerLog);
        return {std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>()};
    }

    ProgramResult orvantactl(const std::vector<std::string>& words) {
        std::vector<std::string> args{tool.string()};
        args.insert(args.end(), words.begin(), words.end());
        ProgramOptions options;
        options.env["HOME"] = tree.path().string();
        return runProgram(tool.string(), args, options);
    }
};

const std::string uuid = "[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}";

TEST_F(CopiedTool, AnOpenerThatDeliversNothingTimesOutAfterFiveSeconds) {
    installOpener(0);
    ProgramResult result = orvantactl({"extend", "+30"});
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "orvantactl: Orvanta did not answer within five seconds.\n");
    EXPECT_EQ(result.status, 2);
    EXPECT_TRUE(std::regex_match(
        openerArguments(), std::regex("-g\norvanta://extend\\?request=" + uuid + "&minutes=30\n")))
        << openerArguments();
}

TEST_F(CopiedTool, AnOpenerThatFailsIsALaunchFailure) {
    installOpener(1);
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
    ProgramResult result = orvantactl({"stop"});
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              "orvantactl: cannot start " + opener.string() + ": No such file or directory\n");
    EXPECT_EQ(result.status, 1);
}

} // namespace
} // namespace orvanta::test
