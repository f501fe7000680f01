/*
 * Runs the app and its command-line programs in a private home folder and finds out what the app
 * published there. start() spawns the app and waits for its socket to answer, and stop() ends and
 * reaps it, with pid_ naming the one child in between. An app started by the opener is not in
 * pid_; it is found through the process identifier in the preferences file. The programs share
 * variables_, which is laid over the inherited environment for the app.
 */
#include "AppStandin.h"

#include "Eventually.h"
#include "FileText.h"
#include "platform/base/LocalSocketAddress.h"
#include "platform/prefs/PreferencesFile.h"
#include "standins/app/ReceiptMessages.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace orvanta::test {

std::string notKeptAwake(const std::string& message) {
    return receipt::mayStillSleep(message, noSystemBus);
}

AppPrograms AppPrograms::built() {
    return {binPath("orvanta-app"), binPath("orvantactl"), libexecPath("open")};
}

AppPrograms AppPrograms::in(const std::filesystem::path& bin) {
    return {bin / "orvanta-app", bin / "orvantactl", libexecPath("open")};
}

AppStandin::AppStandin(AppPrograms programs) : programs_(std::move(programs)) {
    // No socket is made at this path in the new home folder, so a connection to either bus fails
    // unless a test names another address.
    const std::string nowhere = "unix:path=" + (home() / "no-bus").string();
    variables_ = {{"HOME", home().string()},
                  {"DBUS_SYSTEM_BUS_ADDRESS", nowhere},
                  {"DBUS_SESSION_BUS_ADDRESS", nowhere},
                  {"XDG_RUNTIME_DIR", home().string()}};
    // An app started by the opener outlives the opener; it then becomes this process's child
    // rather than init's, so that stopLaunchedApp can reap it at once.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
}

// Both stops run before the members are destroyed, which stopLaunchedApp() needs: it reads the
// published identifier from a file inside home_.
AppStandin::~AppStandin() {
    if (pid_ > 0) {
        stop();
    }
    stopLaunchedApp();
}

ProgramOptions AppStandin::options() const {
    ProgramOptions options;
    for (const auto& entry : environment()) {
        // Only the first equals sign separates, since a value may hold more:
        // "DBUS_SYSTEM_BUS_ADDRESS=unix:path=/x" gives the value "unix:path=/x".
        const auto equals = entry.find('=');
        options.env[entry.substr(0, equals)] = entry.substr(equals + 1);
    }
    return options;
}

void AppStandin::setVariable(const std::string& name, const std::string& value) {
    variables_[name] = value;
}

std::vector<std::string> AppStandin::environment() const {
    std::vector<std::string> environment;
    for (const auto& [name, value] : variables_) {
        environment.push_back(name + "=" + value);
    }
    return environment;
}

std::vector<std::string> AppStandin::processEnvironment() const {
    std::vector<std::string> environment = this->environment();
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        // An inherited variable is skipped when variables_ has the same name, so the test's real
        // HOME does not reach the app beside the private one.
        if (!variables_.contains(std::string(text.substr(0, text.find('='))))) {
            environment.emplace_back(*entry);
        }
    }
    return environment;
}

std::filesystem::path AppStandin::logPath() const {
    return home() / "Library" / "Logs" / "Orvanta" / "orvanta-app.log";
}

pid_t AppStandin::publishedPid() const {
    const auto status = published("externalSessionStatus");
    // A document that could not be parsed arrives as a discarded value, which is not an object and
    // so gives -1 as well.
    if (!status || !status->is_object() || !(*status)["processIdentifier"].is_number_integer()) {
        return -1;
    }
    return (*status)["processIdentifier"].get<pid_t>();
}

bool AppStandin::stopLaunchedApp() {
    const pid_t launched = publishedPid();
    // The check for a positive number comes first because kill() takes 0 and negative numbers as
    // process groups. Signal 0 only probes for existence, and the app in pid_ is left to stop().
    if (launched <= 0 || launched == pid_ || ::kill(launched, 0) != 0) {
        return true;
    }
    // Only an app of this build is signalled, never a process that took over the number.
    std::error_code error;
    const auto program =
        std::filesystem::read_symlink("/proc/" + std::to_string(launched) + "/exe", error);
    if (error || program != programs_.app) {
        return true;
    }
    ::kill(launched, SIGTERM);
    return eventually(
        [launched] {
            // This process is the subreaper of the app that the opener left behind, so it reaps
            // it; until then the tool's liveness probe would still count the zombie as running.
            ::waitpid(launched, nullptr, WNOHANG);
            // Only ESRCH proves that the process is gone; a refused probe would mean that it still
            // exists.
            return ::kill(launched, 0) != 0 && errno == ESRCH;
        },
        std::chrono::seconds(5));
}

// Starts one app at a time: pid_ is overwritten here, so a running app has to be stopped first.
// After a timeout the app may still be running and pid_ is kept, so that the destructor can stop
// it.
bool AppStandin::start(std::chrono::milliseconds bound) {
    std::vector<std::string> environment = processEnvironment();
    // These pointers refer into the strings of `environment`, which must stay unchanged until the
    // spawn.
    std::vector<char*> envp;
    for (auto& text : environment) {
        envp.push_back(text.data());
    }
    envp.push_back(nullptr);
    std::string program = programs_.app.string();
    std::vector<char*> argv{program.data(), nullptr};
    const std::string errors = (home() / "app.stderr").string();

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // Appending keeps the output of an earlier run when the app is started again in the same home.
    posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0600);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A spawned program inherits blocked and ignored signals. Clearing the mask and restoring the
    // defaults makes sure that SIGTERM reaches the app even if the test process blocks or ignores
    // it; otherwise stop() could wait forever.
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
    // posix_spawn returns the error number instead of setting errno, hence its use in the
    // exception below.
    const int failed =
        ::posix_spawn(&pid_, program.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (failed != 0) {
        pid_ = -1;
        throw std::system_error(failed, std::generic_category(), "cannot start " + program);
    }
    // The path alone is not enough where a stale socket was left: wait until it answers.
    bool ended = false;
    const bool answers = eventually(
        [&] {
            // Checked before the socket, so that an app that exits early ends the wait at once
            // instead of using up the bound.
            ended = ::waitpid(pid_, nullptr, WNOHANG) == pid_;
            return ended || accepting();
        },
        bound);
    // waitpid has already reaped the app, so its number may be reused and must not be signalled
    // later.
    if (ended) {
        pid_ = -1;
    }
    return answers && !ended;
}

// Makes a real connection and closes it at once, so the app sees a client that sends nothing. A
// path too long for a socket address counts as not accepting.
bool AppStandin::accepting() const {
    sockaddr_un address{};
    try {
        address = localSocketAddress(socketPath());
    } catch (const std::length_error&) {
        return false;
    }
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool connected =
        ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    ::close(probe);
    return connected;
}

int AppStandin::stop() {
    return stopWith(SIGTERM);
}

int AppStandin::stopWith(int signal) {
    if (pid_ <= 0) {
        return -1;
    }
    ::kill(pid_, signal);
    int status = 0;
    // Waits without a time limit, so the signal has to be one that ends the app. An interrupted
    // wait is repeated.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    // An app killed by SIGTERM (15) gives 143, while one that handles it and exits normally gives
    // its own status.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::filesystem::path AppStandin::socketPath() const {
    return home() / "Library" / "Application Support" / "Orvanta" / "url-handler.socket";
}

std::filesystem::path AppStandin::preferencesPath() const {
    return home() / "Library" / "Preferences" / "com.kestrova.orvanta.plist";
}

std::string AppStandin::errorOutput() const {
    return fileText(home() / "app.stderr").value_or("");
}

ProgramResult AppStandin::open(const std::vector<std::string>& arguments) const {
    std::vector<std::string> argv{"open"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return runProgram(programs_.opener, argv, options());
}

ProgramResult AppStandin::orvantactl(const std::vector<std::string>& arguments) const {
    std::vector<std::string> argv{"orvantactl"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return runProgram(programs_.tool, argv, options());
}

std::optional<nlohmann::json> AppStandin::published(const std::string& key) const {
    const auto values = readPreferencesFile(preferencesPath());
    const auto found = values.find(key);
    if (found == values.end() || found->second.type != PreferenceValue::Type::data) {
        return std::nullopt;
    }
    // With exceptions turned off, malformed bytes give a discarded value inside the optional,
    // which is not the same as nullopt for a missing key.
    return nlohmann::json::parse(found->second.bytes, nullptr, false);
}

} // namespace orvanta::test
