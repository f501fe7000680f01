/*
 * Runs the install step into a staging folder, maps configured folders to where they land there,
 * and tries out the installed programs with a short session. The lookup must follow the same
 * prefix the build was configured with, or it points to places the install never wrote.
 */
#include "InstalledTree.h"

#include "tests/support/AppStandin.h"

#include <chrono>
#include <gtest/gtest.h>

namespace orvanta::test {

namespace fs = std::filesystem;

ProgramResult InstalledTree::install(const std::string& buildDir) const {
    ProgramOptions options;
    options.timeout = std::chrono::seconds(120);
    options.env["DESTDIR"] = stage_.string();
    return runProgram(ORVANTA_TEST_CMAKE, {"cmake", "--install", buildDir}, options);
}

fs::path InstalledTree::operator()(const std::string& folder, const std::string& file) const {
    // The leading slash has to go, because joining an absolute path would discard the staging
    // folder. With prefix "/usr", "sbin" becomes usr/sbin below the stage, while "/etc/x" becomes
    // etc/x.
    fs::path relative = fs::path(folder).is_absolute() ? fs::path(folder).relative_path()
                                                       : fs::path(prefix_).relative_path() / folder;
    return stage_ / relative / file;
}

void expectInstalledToolDrivesApp(const fs::path& bin) {
    AppStandin app(AppPrograms::in(bin));
    ASSERT_TRUE(app.start()) << app.errorOutput();
    // The whole session runs before anything is checked, so a failed expectation cannot leave the
    // app running.
    ProgramResult started = app.orvantactl({"start", "--minutes", "5"});
    ProgramResult status = app.orvantactl({"status"});
    ProgramResult stopped = app.orvantactl({"stop"});
    ProgramResult after = app.orvantactl({"status"});
    const int appStatus = app.stop();

    ASSERT_TRUE(fs::exists(app.preferencesPath()));
    EXPECT_EQ(started.status, 0) << started.err;
    EXPECT_EQ(started.err, "");
    EXPECT_EQ(status.out, "Orvanta is active but paused for another 5m 0s.\n");
    EXPECT_EQ(stopped.status, 0) << stopped.err;
    EXPECT_EQ(after.out, "Orvanta is running. Normal sleep is allowed.\n");
    EXPECT_EQ(appStatus, 0);
}

} // namespace orvanta::test
