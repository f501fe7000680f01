#pragma once

#include "Desktop.h"
#include "SystemContainer.h"

#include <chrono>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace orvanta::test {

/// What the desktop tier installs into its container, as folders and files of this machine.
struct DesktopPackages {
    /// The folder scripts/desktop-debs downloaded into, with a folder a desktop: its .deb
    /// files and the list `packages` of the names to install.
    std::string desktopDebs;
    /// The Debian package of this project.
    std::string orvantaPackage;
};

/// A real desktop session in a throwaway container over an overlay of this machine's root:
/// Debian's desktop packages and this project's package installed inside, a user with a logind
/// session on seat0 running the desktop, and its power manager set to suspend after
/// idleSuspend() of no input. Suspends land in the file bound over /sys/power/state. The user's
/// service manager lingers, so the app (its user service) lives on while the desktop is stopped
/// and started again. What differs between desktops is the Desktop's.
class DesktopSession {
public:
    inline static const std::string user = "alice";
    static constexpr uid_t uid = 4242;
    /// The folder of this fixture's own files inside the container, readable by the user.
    inline static const std::string ownFolder = "/run/orvanta-systest-desktop";

    /// Why `desktop` cannot run from `packages` (empty when it may): what is missing, or why
    /// no container can boot.
    static std::string cannotRunReason(const Desktop& desktop, const DesktopPackages& packages);

    /// Boots, installs and starts the desktop, waiting until the session runs. Throws
    /// ContainerCannotBoot when no container boots, std::runtime_error with what went wrong
    /// when the desktop cannot be set up.
    DesktopSession(std::unique_ptr<Desktop> desktop, const DesktopPackages& packages);
    DesktopSession(const DesktopSession&) = delete;
    DesktopSession& operator=(const DesktopSession&) = delete;

    const Desktop& desktop() const { return *desktop_; }
    const SystemContainer& container() const { return *container_; }
    /// How long the power manager waits without input before it suspends.
    std::chrono::seconds idleSuspend() const { return desktop_->idleSuspend(); }
    /// The outer bound of every wait on the desktop: a suspend arriving, the app answering.
    /// Far above what each takes on an idle machine (a second or two past the idle delay).
    std::chrono::seconds patience() const { return std::chrono::seconds(60) + 2 * idleSuspend(); }
    /// The user's identity and environment, with the session bus of the desktop.
    SystemContainer::RunOptions asUser() const;
    /// orvantactl ARGS as the user.
    ProgramResult orvantactl(const std::vector<std::string>& args) const;
    /// busctl --user call OBJECT... REST... as the user: OBJECT is service, path, interface.
    ProgramResult userBusCall(const std::vector<std::string>& object,
                              const std::vector<std::string>& rest) const;
    /// Whether `service` has an owner on the user's session bus.
    bool onUserBus(const std::string& service) const;

    /// How long the desktop has seen no input: as the desktop counts it where it says, else
    /// as the clock counts it since resetIdleTime (nothing else gives input here).
    std::chrono::milliseconds idleTime() const;
    /// Starts a new idle period, as a key press would.
    void resetIdleTime() const;
    /// Whether a suspend went through since forgetSuspends.
    bool suspended() const;
    /// Whether a suspend went through since forgetSuspends, or one is under way.
    bool suspendBegun() const;
    /// Waits until no suspend is under way (one already asked for would still land), then lets
    /// suspended() say false until the next one.
    void forgetSuspends() const;

    /// Ends the user's desktop session (the logind session with it), or starts a new one and
    /// waits until it runs; a session that fails its own start is logged out and started
    /// again, twice at most, saying so.
    void stopDesktop() const;
    void startDesktop() const;
    /// Stops what the app holds the desktop's inhibitor from (the power manager; on GNOME the
    /// whole session), or starts it again and waits until it runs.
    void stopPowerManager() const;
    void startPowerManager() const;
    /// SIGKILL to the app's process.
    void killApp() const;

    /// A shell loop for the session script that runs COMMAND as the power manager, again
    /// after it ends, and not while stopPowerManager holds it off.
    static std::string powerManagerLoop(const std::string& command);
    /// For a session script: waits until the file exists (a socket coming up), at most the
    /// desktop's start patience.
    std::string waitForFile(const std::string& path) const;

    /// What the desktop said lately: the power manager's, the app's and logind's lines, and
    /// who holds what. For failure messages.
    std::string report() const;

private:
    void install(const DesktopPackages& packages) const;
    void configureSession() const;
    void addUser() const;
    /// Whether logind is preparing a suspend or carrying one out.
    bool suspendUnderWay() const;
    bool sessionRunning() const;
    bool sessionEnded() const;

    std::unique_ptr<Desktop> desktop_;
    std::unique_ptr<SystemContainer> container_;
    mutable std::chrono::steady_clock::time_point idleSince_ = std::chrono::steady_clock::now();
};

} // namespace orvanta::test
