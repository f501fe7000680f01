#pragma once

#include "platform/base/FileDescriptor.h"

#include <chrono>
#include <filesystem>
#include <string>

namespace orvanta {

/// How long the opener waits for a launched app's socket.
inline constexpr std::chrono::milliseconds launchWait{2000};

struct AppLocations {
    std::filesystem::path home;
    /// The app's URL handler socket under `home`.
    std::filesystem::path socket;
    /// bin/orvanta-app of the same installation as the opener.
    std::filesystem::path program;
    /// Where a directly started app writes its output.
    std::filesystem::path log;
};

/// The locations for the user whose home is `home`, the app found from the opener's own folder.
AppLocations appLocations(const std::filesystem::path& home);

/// Starts the app and waits until it listens; returns a connection to it. Prefers the user's
/// service (`systemctl --user start orvanta-app.service`) when a user manager runs, and
/// otherwise, or when that brings up no app, starts the program detached in its own session
/// with its output appended to the log. Throws OpenFailure, saying why, when no app comes up.
FileDescriptor launchApp(const AppLocations& locations);

} // namespace orvanta
