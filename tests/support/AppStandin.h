#pragma once

#include "tests/support/ProgramRun.h"
#include "tests/support/TempDir.h"

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace orvanta::test {

/// A private home folder with the app stand-in running in it, as a person would start it:
/// bin/orvanta-app in the foreground with HOME pointing here. Its standard error goes to a
/// file in the home folder. The app is stopped with SIGTERM when the object goes away, and so
/// is an app that the opener started in this home.
///
/// Every program run here finds no system or session bus and no user manager (the variables
/// that name them point into the home folder), so that no test takes a lock on this machine
/// and the opener always starts the app itself; the sleep lock is the system tests' business.
class AppStandin {
public:
    AppStandin();
    ~AppStandin();
    AppStandin(const AppStandin&) = delete;
    AppStandin& operator=(const AppStandin&) = delete;

    /// Starts the app and waits until its socket accepts connections; false when it did not appear
    /// within five seconds (or the app ended first).
    bool start();
    /// SIGTERM, then waits; the exit status, or 128 + signal.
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
    std::filesystem::path socketPath() const;
    std::filesystem::path preferencesPath() const;
    /// What the app wrote on standard error so far.
    std::string errorOutput() const;

    /// Runs libexec/orvanta/open with these arguments (argv[0] added) in this home.
    ProgramResult open(const std::vector<std::string>& arguments) const;
    /// Runs bin/orvantactl with these arguments (argv[0] added) in this home.
    ProgramResult orvantactl(const std::vector<std::string>& arguments) const;
    ProgramOptions options() const;
    /// The environment variables that options() sets, as NAME=VALUE.
    std::vector<std::string> environment() const;
    std::filesystem::path logPath() const;

    /// The JSON document published under `key`, if it is there as a data value.
    std::optional<nlohmann::json> published(const std::string& key) const;

private:
    TempDir home_;
    pid_t pid_ = -1;
};

} // namespace orvanta::test
