/*
 * Installs the build tree once into a temporary staging folder and checks the result from three
 * sides: the files are in place, the service files name the installed programs, and the installed
 * tool can drive the installed app. The fixture holds the staging folder, the path lookup and the
 * install's result in static members shared by the tests, which read them without changing the
 * tree.
 */
#include "InstalledTree.h"
#include "tests/support/FileText.h"
#include "tests/support/TempDir.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <unistd.h>

namespace orvanta::test {
namespace {

namespace fs = std::filesystem;

// A file that cannot be read counts as empty, so a search in it fails as an ordinary expectation
// and the loop goes on to the next file.
std::string readFile(const fs::path& path) {
    return orvanta::test::fileText(path).value_or("");
}

/// This build tree, installed once for all tests of the suite.
class InstallTest : public ::testing::Test {
protected:
    // The install's result is only stored here. Each test asserts its status first, so a failed
    // install shows its own output instead of a list of absent files.
    static void SetUpTestSuite() {
        stage_ = new TempDir();
        tree_ = new InstalledTree(stage_->path(), ORVANTA_TEST_PREFIX);
        installResult_ = new ProgramResult(tree_->install(ORVANTA_TEST_BUILD_DIR));
    }
    // Goes in reverse order of creation, with the staging folder last because the tree's paths lie
    // inside it.
    static void TearDownTestSuite() {
        delete installResult_;
        delete tree_;
        delete stage_;
    }

    static const InstalledTree& installed() { return *tree_; }
    static const ProgramResult& install() { return *installResult_; }

private:
    static inline TempDir* stage_ = nullptr;
    static inline InstalledTree* tree_ = nullptr;
    static inline ProgramResult* installResult_ = nullptr;
};

TEST_F(InstallTest, PutsEveryPieceInItsConfiguredPlace) {
    ASSERT_EQ(install().status, 0) << install().out << install().err;
    const std::string bin = ORVANTA_TEST_BINDIR;
    const std::string libexec = ORVANTA_TEST_LIBEXECDIR;
    const std::string man = ORVANTA_TEST_MANDIR;
    const std::string data = ORVANTA_TEST_DATADIR;
    const std::pair<std::string, std::string> executables[] = {
        {bin, "orvantactl"},  {bin, "VelmoraRunner"},
        {bin, "orvanta-app"}, {ORVANTA_TEST_SBINDIR, "OrvantaClosedLidHelper"},
        {libexec, "open"},    {libexec, "pmset"},
    };
    // An absent program ends the test at once, since the permission check after it would mean
    // nothing. That check asks whether the user running the test may execute the file.
    for (const auto& [folder, file] : executables) {
        SCOPED_TRACE(folder + "/" + file);
        fs::path path = installed()(folder, file);
        ASSERT_TRUE(fs::is_regular_file(path));
        EXPECT_EQ(access(path.c_str(), X_OK), 0);
    }
    // The daemon is no program for people to run.
    EXPECT_FALSE(fs::exists(installed()(bin, "OrvantaClosedLidHelper")));
    const std::pair<std::string, std::string> documents[] = {
        {man, "man1/orvantactl.1"},
        {man, "man1/orvanta-app.1"},
        {man, "man1/VelmoraRunner.1"},
        {man, "man8/OrvantaClosedLidHelper.8"},
        {data, "bash-completion/completions/orvantactl"},
        {ORVANTA_TEST_ZSH_COMPLETIONDIR, "_orvantactl"},
        {ORVANTA_TEST_SYSTEM_UNITDIR, "OrvantaClosedLidHelper.service"},
        {ORVANTA_TEST_USER_UNITDIR, "orvanta-app.service"},
        {ORVANTA_TEST_TMPFILESDIR, "orvanta.conf"},
        {data, "orvanta/launchd/com.kestrova.orvanta.closedlid-helper.plist"},
    };
    for (const auto& [folder, file] : documents) {
        SCOPED_TRACE(folder + "/" + file);
        EXPECT_TRUE(fs::is_regular_file(installed()(folder, file)));
    }
}

TEST_F(InstallTest, UnitsStartTheInstalledPrograms) {
    ASSERT_EQ(install().status, 0) << install().out << install().err;
    // The expected paths are fixed at compile time, while the staging folder is made at run time.
    // A staging path leaking into a unit would therefore come between "ExecStart=" and the
    // program's path and break the match. The closing line feed or tag also rules out extra
    // arguments and longer program names.
    const std::pair<fs::path, std::string> units[] = {
        {installed()(ORVANTA_TEST_SYSTEM_UNITDIR, "OrvantaClosedLidHelper.service"),
         "ExecStart=" ORVANTA_TEST_FULL_SBINDIR "/OrvantaClosedLidHelper\n"},
        {installed()(ORVANTA_TEST_USER_UNITDIR, "orvanta-app.service"),
         "ExecStart=" ORVANTA_TEST_FULL_BINDIR "/orvanta-app\n"},
        {installed()(ORVANTA_TEST_DATADIR,
                     "orvanta/launchd/com.kestrova.orvanta.closedlid-helper.plist"),
         "<string>" ORVANTA_TEST_FULL_SBINDIR "/OrvantaClosedLidHelper</string>"},
    };
    for (const auto& [file, line] : units) {
        SCOPED_TRACE(file.string());
        EXPECT_NE(readFile(file).find(line), std::string::npos);
    }
}

TEST_F(InstallTest, InstalledToolDrivesTheInstalledApp) {
    ASSERT_EQ(install().status, 0) << install().out << install().err;
    // The empty file name makes the lookup return the folder itself.
    expectInstalledToolDrivesApp(installed()(ORVANTA_TEST_BINDIR, ""));
}

} // namespace
} // namespace orvanta::test
