/*
 * Runs orvanta-app as a child process whose HOME is home(), and runs orvantactl and open with that
 * same HOME, so that the programs meet at one socket and one preferences file. start() spawns the
 * app and returns true once its socket accepts a connection; stop(), which the destructor also
 * uses, ends and reaps it. pid_ ties these together: it is positive from a successful spawn until
 * the child has been reaped. published() and errorOutput() read what the app left on disk.
 */
#include "AppStandin.h"

#include "PreferencesFile.h"

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace orvanta::test {

AppStandin::AppStandin() = default;

AppStandin::~AppStandin() {
    if (pid_ > 0) {
        stop();
    }
}

bool AppStandin::start() {
    std::vector<std::string> environment;
    // The inherited HOME is left out before the new one is appended, since with two entries a
    // lookup would commonly return the first, and the app would use the real home directory.
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (std::string_view(*entry).substr(0, 5) != "HOME=") {
            environment.emplace_back(*entry);
        }
    }
    environment.push_back("HOME=" + home().string());
    std::vector<char*> envp;
    for (auto& text : environment) {
        envp.push_back(text.data());
    }
    envp.push_back(nullptr);
    std::string program = binPath("orvanta-app");
    std::vector<char*> argv{program.data(), nullptr};
    const std::string errors = (home() / "app.stderr").string();

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0600);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A child inherits the signal mask and the ignored signals of the test runner. Both are reset
    // here, or the SIGTERM from stop() might be blocked or ignored and the wait there would not
    // end.
    sigset_t none;
    sigemptyset(&none);
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGPIPE);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &stops);
    const int failed =
        ::posix_spawn(&pid_, program.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // posix_spawn returns the error number rather than setting errno. pid_ is reset before the
    // throw so that the destructor signals nothing.
    if (failed != 0) {
        pid_ = -1;
        throw std::system_error(failed, std::generic_category(), "cannot start " + program);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        // The path alone is not enough where a stale socket was left: wait until it answers.
        if (accepting()) {
            return true;
        }
        int status = 0;
        // An app that ends during startup is reaped here, and pid_ is cleared so that stop()
        // cannot signal a process that got the number later.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // After the five seconds pid_ stays set, so stop() or the destructor still ends the slow app.
    return false;
}

bool AppStandin::accepting() const {
    const std::string path = socketPath().string();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Equality is refused too, to keep room for the terminating zero copied below.
    if (path.size() >= sizeof(address.sun_path)) {
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool connected =
        ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    ::close(probe);
    return connected;
}

int AppStandin::stop() {
    if (pid_ <= 0) {
        return -1;
    }
    ::kill(pid_, SIGTERM);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    // Death by a signal is reported as a shell does it: SIGKILL, 9, gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::filesystem::path AppStandin::socketPath() const {
    return home() / "Library" / "Application Support" / "Orvanta" / "url-handler.socket";
}

std::filesystem::path AppStandin::preferencesPath() const {
    return home() / "Library" / "Preferences" / "com.kestrova.orvanta.plist";
}

std::string AppStandin::errorOutput() const {
    std::ifstream stream(home() / "app.stderr");
    return std::string((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
}

ProgramOptions AppStandin::options() const {
    ProgramOptions options;
    options.env["HOME"] = home().string();
    return options;
}

ProgramResult AppStandin::open(const std::vector<std::string>& arguments) const {
    std::vector<std::string> argv{"open"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return runProgram(libexecPath("open"), argv, options());
}

ProgramResult AppStandin::orvantactl(const std::vector<std::string>& arguments) const {
    std::vector<std::string> argv{"orvantactl"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return runProgram(binPath("orvantactl"), argv, options());
}

std::optional<nlohmann::json> AppStandin::published(const std::string& key) const {
    const auto values = readPreferencesFile(preferencesPath());
    const auto found = values.find(key);
    if (found == values.end() || found->second.type != PreferenceValue::Type::data) {
        return std::nullopt;
    }
    // With exceptions off, bytes that are not JSON give a discarded value, unlike the nullopt for
    // a missing key or another type.
    return nlohmann::json::parse(found->second.bytes, nullptr, false);
}

} // namespace orvanta::test
