#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace orvanta::test {

class DesktopSession;

/// How the desktop's session is started by the unit that opens the user's logind session.
struct SessionLaunch {
    /// The session's environment besides the seat's, as NAME=VALUE words of a unit's
    /// Environment= line.
    std::string environment;
    /// The unit's ExecStart=: the program that runs the session and lives as long as it.
    std::string program;
};

/// What one desktop does its own way; DesktopSession does what all have in common (the
/// container, the packages, the user, the logind session on seat0, the suspends).
class Desktop {
public:
    virtual ~Desktop() = default;

    /// As people name it, for messages.
    virtual std::string name() const = 0;
    /// The folder under the desktop packages' one that scripts/desktop-debs downloads it into.
    virtual std::string packageFolder() const = 0;
    /// How long its power manager waits without input before it suspends, as configured.
    virtual std::chrono::seconds idleSuspend() const = 0;
    /// How long the desktop may take to come up, on an idle machine about a tenth of it.
    virtual std::chrono::seconds startPatience() const { return std::chrono::seconds(60); }

    /// Sets the desktop up inside for the user, who exists by then.
    virtual SessionLaunch configure(const DesktopSession& session) const = 0;
    /// Whether the session runs with its power manager on the bus, ready to suspend.
    virtual bool sessionRunning(const DesktopSession& session) const = 0;
    /// The line of `journal`, what the machine logged since the session was asked to start,
    /// that shows the start has failed for good, or nothing: a start seen to fail is started
    /// again at once instead of after the whole of its patience, which on a busy machine can
    /// be longer than the test may take.
    virtual std::optional<std::string> failedStart(const std::string& /*journal*/) const {
        return std::nullopt;
    }
    /// How long the desktop has seen no input, where it says so.
    virtual std::optional<std::chrono::milliseconds> idleTime(const DesktopSession&) const {
        return std::nullopt;
    }
    /// Starts a new idle period, as a key press would.
    virtual void resetIdleTime(const DesktopSession& session) const = 0;

    /// The power manager's command name as the journal knows it (_COMM, at most 15 bytes).
    virtual std::string powerManagerCommand() const = 0;
    /// Stops what the app holds the desktop's inhibitor from, and starts it again, waiting
    /// until it runs. By default the power manager alone, which the session script keeps off
    /// while asked to.
    virtual void stopPowerManager(const DesktopSession& session) const;
    virtual void startPowerManager(const DesktopSession& session) const;
    /// What the desktop says about its own inhibitions, for failure messages.
    virtual std::string report(const DesktopSession&) const { return ""; }
};

/// GNOME 43: gnome-session with a headless gnome-shell and gnome-settings-daemon's power plugin.
std::unique_ptr<Desktop> gnomeDesktop();
/// KDE Plasma 5.27: powerdevil under kwin_wayland on a virtual output.
std::unique_ptr<Desktop> plasmaDesktop();
/// Xfce 4.18: xfce4-power-manager on Xvfb.
std::unique_ptr<Desktop> xfceDesktop();

} // namespace orvanta::test
