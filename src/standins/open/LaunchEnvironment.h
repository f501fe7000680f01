#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace orvanta {

/// The environment of a launched app: `inherited` (NAME=VALUE entries, null-terminated) with
/// HOME set to `home`. The app's desktop inhibitors live on the user's session bus, so when
/// DBUS_SESSION_BUS_ADDRESS is unset or empty it names the user's standard session bus where
/// there is one: $XDG_RUNTIME_DIR/bus, when that is a socket (not a link) of this user.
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

} // namespace orvanta
