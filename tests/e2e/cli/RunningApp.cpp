/*
 * Starts the app as a child process and holds the caller until the app's socket file appears, so
 * later code can talk to it at once. The constructor builds the child's environment, spawns it
 * with its standard streams on /dev/null, then polls for the socket against a deadline. The
 * process number it stores is what the destructor signals and reaps.
 */
#include "RunningApp.h"

#include "tests/support/Patience.h"
#include "tests/support/ProgramRun.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <vector>

extern char** environ;

namespace orvanta::test {

std::map<std::string, std::string>
RunningApp::isolatedEnvironment(const std::filesystem::path& home) {
    const std::string nowhere = "unix:path=" + (home / "no-bus").string();
    return {{"DBUS_SYSTEM_BUS_ADDRESS", nowhere},
            {"DBUS_SESSION_BUS_ADDRESS", nowhere},
            {"XDG_RUNTIME_DIR", home.string()}};
}

RunningApp::RunningApp(const std::filesystem::path& home) {
    std::map<std::string, std::string> chosen = isolatedEnvironment(home);
    chosen["HOME"] = home.string();
    std::vector<std::string> environment;
    for (const auto& [name, value] : chosen)
        environment.push_back(name + "=" + value);
    // The chosen values win: an inherited entry such as HOME=/root is dropped because HOME is
    // already set, so no name comes twice.
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string_view text(*entry);
        if (!chosen.contains(std::string(text.substr(0, text.find('=')))))
            environment.emplace_back(*entry);
    }
    // These pointers lead into the strings of `environment`, which must not change between here
    // and the spawn.
    std::vector<char*> envp;
    for (auto& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string program = binPath("orvanta-app");
    char* argv[] = {program.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    int error = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        throw std::system_error(error, std::generic_category(), "cannot start " + program);

    auto socket = home / "Library" / "Application Support" / "Orvanta" / "url-handler.socket";
    auto deadline = std::chrono::steady_clock::now() + patient(std::chrono::seconds(10));
    while (!std::filesystem::exists(socket)) {
        // An app that has already ended is reaped here, and its number must not be signalled.
        bool ended = waitpid(pid_, nullptr, WNOHANG) == pid_;
        if (ended || std::chrono::steady_clock::now() > deadline) {
            // A constructor that throws gets no destructor call, so the child is killed and reaped
            // here.
            if (!ended) {
                kill(pid_, SIGKILL);
                waitpid(pid_, nullptr, 0);
            }
            throw std::runtime_error("orvanta-app did not start listening");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

RunningApp::~RunningApp() {
    kill(pid_, SIGTERM);
    // A signal can interrupt the wait; trying again keeps the child from staying a zombie.
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
}

} // namespace orvanta::test
