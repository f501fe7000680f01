/*
 * Checks files that ship with the package against the source tree: the changelog's top version
 * against VERSION, and the helper's unit file against a ceiling on its systemd exposure rating.
 */
#include "tests/support/FileText.h"
#include "tests/support/ProgramLookup.h"
#include "tests/support/ProgramRun.h"

#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>

namespace orvanta {
namespace {

// A missing file reads as empty text, which the checks in the caller then reject.
std::string readFile(const std::string& path) {
    return orvanta::test::fileText(path).value_or("");
}

TEST(PackageFiles, ChangelogNamesTheVersionOfTheTree) {
    std::string version = readFile(ORVANTA_TEST_SOURCE_DIR "/VERSION");
    ASSERT_FALSE(version.empty());
    // Drops the trailing newlines: in "1.2.0\n" the last other character is at 4, so erasing from
    // 5 leaves "1.2.0".
    version.erase(version.find_last_not_of('\n') + 1);
    std::string changelog = readFile(ORVANTA_TEST_SOURCE_DIR "/debian/changelog");
    std::smatch top;
    ASSERT_TRUE(std::regex_search(changelog, top, std::regex(R"(^orvanta \(([^)]+)\) )")));
    EXPECT_EQ(top[1], version);
}

TEST(PackageFiles, HelperUnitExposureIsAtMostThree) {
    auto analyze = test::findOnPath("systemd-analyze");
    if (!analyze) {
        GTEST_SKIP() << "systemd-analyze is not installed, so the unit's sandbox cannot be rated";
    }
    // Offline, the rating reads the unit file alone, never the running system.
    auto result = test::runProgram(*analyze, {"systemd-analyze", "security", "--offline=yes",
                                              "--no-pager", ORVANTA_TEST_HELPER_UNIT});
    std::smatch level;
    ASSERT_TRUE(std::regex_search(result.out, level,
                                  std::regex(R"(Overall exposure level for \S+: ([0-9.]+))")))
        << result.out << result.err;
    // A lower level means a tighter sandbox: 3.0 passes and 3.1 fails.
    EXPECT_LE(std::stod(level[1]), 3.0) << result.out;
}

} // namespace
} // namespace orvanta
