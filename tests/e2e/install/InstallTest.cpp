#include "ProgramRun.h"
#include "TempDir.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace orvanta::test {
namespace {

namespace fs = std::filesystem;

class InstallTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        prefix_ = new TempDir();
        ProgramOptions options;
        options.timeout = std::chrono::seconds(120);
        installResult_ = new ProgramResult(runProgram(
            ORVANTA_TEST_CMAKE,
            {"cmake", "--install", ORVANTA_TEST_BUILD_DIR, "--prefix", prefix_->path().string()},
            options));
    }
    static void TearDownTestSuite() {
        delete installResult_;
        delete prefix_;
    }

    static fs::path prefix() { return prefix_->path(); }
    static const ProgramResult& install() { return *installResult_; }

private:
    static inline TempDir* prefix_ = nullptr;
    static inline ProgramResult* installResult_ = nullptr;
};

TEST_F(InstallTest, PutsEveryPieceInItsConventionalPlace) {
    ASSERT_EQ(install().status, 0) << install().out << install().err;
    const std::string libexec = ORVANTA_TEST_LIBEXECDIR;
    const std::string man = ORVANTA_TEST_MANDIR;
    const std::string data = ORVANTA_TEST_DATADIR;
    const std::vector<std::string> executables = {
        "bin/orvantactl",  "bin/OrvantaClosedLidHelper", "bin/VelmoraRunner", "bin/orvanta-app",
        libexec + "/open", libexec + "/pmset",
    };
    for (const auto& file : executables) {
        SCOPED_TRACE(file);
        fs::path path = prefix() / file;
        ASSERT_TRUE(fs::is_regular_file(path));
        EXPECT_EQ(access(path.c_str(), X_OK), 0);
    }
    const std::vector<std::string> documents = {
        man + "/man1/orvantactl.1",
        man + "/man1/orvanta-app.1",
        man + "/man1/VelmoraRunner.1",
        man + "/man8/OrvantaClosedLidHelper.8",
        data + "/bash-completion/completions/orvantactl",
        data + "/zsh/site-functions/_orvantactl",
        "lib/systemd/system/OrvantaClosedLidHelper.service",
        data + "/orvanta/launchd/com.kestrova.orvanta.closedlid-helper.plist",
    };
    for (const auto& file : documents) {
        SCOPED_TRACE(file);
        EXPECT_TRUE(fs::is_regular_file(prefix() / file));
    }
}

TEST_F(InstallTest, InstalledToolDrivesTheInstalledApp) {
    ASSERT_EQ(install().status, 0) << install().out << install().err;
    TempDir home;
    const std::string app = (prefix() / "bin/orvanta-app").string();
    const std::string tool = (prefix() / "bin/orvantactl").string();

    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        setenv("HOME", home.path().c_str(), 1);
        // No bus: the installed app must not take a sleep lock on this machine.
        setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + home.path().string() + "/no-bus").c_str(),
               1);
        freopen("/dev/null", "w", stderr);
        execl(app.c_str(), "orvanta-app", static_cast<char*>(nullptr));
        _exit(127);
    }
    fs::path socket = home.path() / "Library/Application Support/Orvanta/url-handler.socket";
    for (int i = 0; i < 200 && !fs::exists(socket); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));

    ProgramOptions options;
    options.env["HOME"] = home.path().string();
    ProgramResult started = runProgram(tool, {"orvantactl", "start", "--minutes", "5"}, options);
    ProgramResult status = runProgram(tool, {"orvantactl", "status"}, options);
    ProgramResult stopped = runProgram(tool, {"orvantactl", "stop"}, options);
    ProgramResult after = runProgram(tool, {"orvantactl", "status"}, options);
    kill(pid, SIGTERM);
    int appStatus = 0;
    waitpid(pid, &appStatus, 0);

    ASSERT_TRUE(fs::exists(home.path() / "Library/Preferences/com.kestrova.orvanta.plist"));
    EXPECT_EQ(started.status, 0) << started.err;
    EXPECT_EQ(started.err, "");
    // Without a bus the session runs, but without its sleep lock.
    EXPECT_EQ(status.out, "Orvanta is active but paused for another 5m 0s.\n");
    EXPECT_EQ(stopped.status, 0) << stopped.err;
    EXPECT_EQ(after.out, "Orvanta is running. Normal sleep is allowed.\n");
    EXPECT_TRUE(WIFEXITED(appStatus) && WEXITSTATUS(appStatus) == 0);
}

} // namespace
} // namespace orvanta::test
