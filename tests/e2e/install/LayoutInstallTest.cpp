/*
 * Configures, builds and installs the project from its sources with a different library folder,
 * then runs a session with the installed programs. Each step needs the one before it, so a failure
 * stops the test and prints that command's output.
 */
#include "InstalledTree.h"
#include "tests/support/TempDir.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace orvanta::test {
namespace {

namespace fs = std::filesystem;

// A packager's layout: the stand-ins in a multiarch library folder instead of libexec/, so
// the programs can find them only by the path the configuration worked out.
TEST(LayoutInstallTest, ProgramsFindStandInsInAMultiarchLibraryFolder) {
    TempDir work;
    const std::string build = (work.path() / "build").string();
    ProgramOptions options;
    // The limit applies to configuring and building separately, as both runs take these options.
    options.timeout = std::chrono::seconds(240);
    ProgramResult configured = runProgram(
        ORVANTA_TEST_CMAKE,
        {"cmake", "-S", ORVANTA_TEST_SOURCE_DIR, "-B", build, "-DCMAKE_BUILD_TYPE=Debug",
         "-DCMAKE_INSTALL_PREFIX=/usr", "-DCMAKE_INSTALL_LIBEXECDIR=lib/x86_64-linux-gnu",
         "-DORVANTA_BUILD_TESTS=OFF", "-DORVANTA_BUILD_BENCH=OFF"},
        options);
    ASSERT_EQ(configured.status, 0) << configured.out << configured.err;
    ProgramResult built = runProgram(
        ORVANTA_TEST_CMAKE, {"cmake", "--build", build, "--parallel", ORVANTA_TEST_JOBS}, options);
    ASSERT_EQ(built.status, 0) << built.out << built.err;

    // Must equal the CMAKE_INSTALL_PREFIX given above, since lookups of relative folders such as
    // "sbin" start from it.
    InstalledTree installed(work.path() / "stage", "/usr");
    ProgramResult result = installed.install(build);
    ASSERT_EQ(result.status, 0) << result.out << result.err;

    EXPECT_TRUE(fs::is_regular_file(installed("lib/x86_64-linux-gnu/orvanta", "open")));
    EXPECT_TRUE(fs::is_regular_file(installed("lib/x86_64-linux-gnu/orvanta", "pmset")));
    EXPECT_TRUE(fs::is_regular_file(installed("sbin", "OrvantaClosedLidHelper")));
    EXPECT_FALSE(fs::exists(installed("libexec", "")));
    expectInstalledToolDrivesApp(installed("bin", ""));
}

} // namespace
} // namespace orvanta::test
