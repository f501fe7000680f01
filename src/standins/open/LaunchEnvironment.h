#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvanta {

/// The environment of a launched app: `inherited` (NAME=VALUE entries, null-terminated) with
/// HOME set to `home`. The app's desktop inhibitors live on the user's session bus, so when
/// DBUS_SESSION_BUS_ADDRESS is unset or empty it names the user's standard session bus where
/// there is one (standardSessionBus).
class LaunchEnvironment {
public:
    LaunchEnvironment(const std::filesystem::path& home, char** inherited);
    LaunchEnvironment(const LaunchEnvironment&) = delete;
    LaunchEnvironment& operator=(const LaunchEnvironment&) = delete;

    /// The entries, null-terminated, valid while this object lives.
    char** get() { return pointers_.data(); }

private:
    std::vector<std::string> texts_;
    std::vector<char*> pointers_;
};

/// The D-Bus address of the Unix socket `socket`: "unix:path=" and the path with every byte
/// other than an ASCII letter, digit or one of "_-/." written as %xx, so that no character of
/// the path can end the value or add another key or address.
std::string unixSocketBusAddress(const std::filesystem::path& socket);

/// The address of `runtimeDirectory`/bus when `runtimeDirectory` is an absolute path and that
/// entry is a socket (not a link) owned by this process's user; none otherwise, as when the
/// variable is unset (null).
std::optional<std::string> standardSessionBus(const char* runtimeDirectory);

} // namespace orvanta
