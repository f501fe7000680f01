#pragma once

#include "ProgramRun.h"
#include "TempDir.h"

#include <chrono>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace orvanta::test {

/// Why an AppStandin's app keeps nothing awake: it finds no system bus.
inline constexpr const char* noSystemBus = "the system bus cannot be reached";
/// The receipt message of a request that is to keep the machine awake, as an AppStandin's app
/// answers it: `message`, and that the machine may still sleep for want of a bus.
std::string notKeptAwake(const std::string& message);
/// The warning that `lease acquire` and `run` print there.
inline const std::string noSystemBusWarning =
    std::string("orvantactl: warning: the machine may still sleep: ") + noSystemBus + "\n";

/// The programs that an AppStandin runs: by default the ones of this build tree; the install
/// tests and the installed benchmark name their own.
struct AppPrograms {
    std::filesystem::path app;
    std::filesystem::path tool;
    std::filesystem::path opener;

    /// bin/orvanta-app, bin/orvantactl and libexec/orvanta/open of this build tree.
    static AppPrograms built();
    /// orvanta-app and orvantactl in `bin`, with the opener of this build tree.
    static AppPrograms in(const std::filesystem::path& bin);
};

/// A private home folder with the app stand-in running in it, as a person would start it: the
/// app in the foreground with HOME pointing here. Its standard error goes to a file in the home
/// folder. The app is stopped with SIGTERM when the object goes away, and so is an app that the
/// opener started in this home.
///
/// Every program run here finds no system or session bus and no user manager (the variables
/// that name them point into the home folder), so that no test takes a lock on this machine
/// and the opener always starts the app itself; the sleep lock is the system tests' business.
/// A test with buses of its own names them with setVariable() before start().
class AppStandin {
public:
    explicit AppStandin(AppPrograms programs = AppPrograms::built());
    ~AppStandin();
    AppStandin(const AppStandin&) = delete;
    AppStandin& operator=(const AppStandin&) = delete;

    /// Sets `name` to `value` for the app and every program run here, over the isolating
    /// variables.
    void setVariable(const std::string& name, const std::string& value);

    /// Starts the app and waits until its socket accepts connections; false when it did not
    /// (within `bound`, scaled by patient()), or when the app ended first.
    bool start(std::chrono::milliseconds bound = std::chrono::seconds(10));
    /// SIGTERM, then waits; the exit status, or 128 + signal (-1 when the app is not running).
    int stop();
    /// Sends `signal` and waits; the exit status, or 128 + signal.
    int stopWith(int signal);
    /// The process identifier that the published status names, or -1.
    pid_t publishedPid() const;
    /// Stops an app that the opener started in this home (SIGTERM, then waits until it is
    /// gone); false when it did not end within five seconds.
    bool stopLaunchedApp();
    pid_t pid() const { return pid_; }
    /// Something accepts connections on the socket path.
    bool accepting() const;

    const std::filesystem::path& home() const { return home_.path(); }
    const AppPrograms& programs() const { return programs_; }
    std::filesystem::path socketPath() const;
    std::filesystem::path preferencesPath() const;
    /// What the app wrote on standard error so far.
    std::string errorOutput() const;

    /// Runs the opener with these arguments (argv[0] added) in this home.
    ProgramResult open(const std::vector<std::string>& arguments) const;
    /// Runs the tool with these arguments (argv[0] added) in this home.
    ProgramResult orvantactl(const std::vector<std::string>& arguments) const;
    ProgramOptions options() const;
    /// The environment variables that options() sets, as NAME=VALUE.
    std::vector<std::string> environment() const;
    /// environment(), then the rest of this process's own: what the app is started with.
    std::vector<std::string> processEnvironment() const;
    std::filesystem::path logPath() const;

    /// The JSON document published under `key`, if it is there as a data value.
    std::optional<nlohmann::json> published(const std::string& key) const;

private:
    AppPrograms programs_;
    TempDir home_;
    std::map<std::string, std::string> variables_;
    pid_t pid_ = -1;
};

} // namespace orvanta::test
