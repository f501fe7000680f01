#include "InstalledTree.h"

#include "tests/support/Patience.h"
#include "tests/support/TempDir.h"

#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <map>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace orvanta::test {

namespace fs = std::filesystem;

ProgramResult InstalledTree::install(const std::string& buildDir) const {
    ProgramOptions options;
    options.timeout = std::chrono::seconds(120);
    options.env["DESTDIR"] = stage_.string();
    return runProgram(ORVANTA_TEST_CMAKE, {"cmake", "--install", buildDir}, options);
}

fs::path InstalledTree::operator()(const std::string& folder, const std::string& file) const {
    fs::path relative = fs::path(folder).is_absolute() ? fs::path(folder).relative_path()
                                                       : fs::path(prefix_).relative_path() / folder;
    return stage_ / relative / file;
}

void expectInstalledToolDrivesApp(const fs::path& bin) {
    TempDir home;
    const std::string app = (bin / "orvanta-app").string();
    const std::string tool = (bin / "orvantactl").string();
    // No bus and no user service manager: the outcome must not depend on the machine's.
    const std::string nowhere = "unix:path=" + (home.path() / "no-bus").string();
    const std::map<std::string, std::string> environment = {
        {"HOME", home.path().string()},
        {"DBUS_SYSTEM_BUS_ADDRESS", nowhere},
        {"DBUS_SESSION_BUS_ADDRESS", nowhere},
        {"XDG_RUNTIME_DIR", home.path().string()},
    };

    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        for (const auto& [name, value] : environment)
            setenv(name.c_str(), value.c_str(), 1);
        freopen("/dev/null", "w", stderr);
        execl(app.c_str(), "orvanta-app", static_cast<char*>(nullptr));
        _exit(127);
    }
    fs::path socket = home.path() / "Library/Application Support/Orvanta/url-handler.socket";
    const auto deadline = std::chrono::steady_clock::now() + patient(std::chrono::seconds(5));
    while (!fs::exists(socket) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));

    ProgramOptions options;
    options.env = environment;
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
    EXPECT_EQ(status.out, "Orvanta is active but paused for another 5m 0s.\n");
    EXPECT_EQ(stopped.status, 0) << stopped.err;
    EXPECT_EQ(after.out, "Orvanta is running. Normal sleep is allowed.\n");
    EXPECT_TRUE(WIFEXITED(appStatus) && WEXITSTATUS(appStatus) == 0);
}

} // namespace orvanta::test
