#pragma once

#include "SystemContainer.h"

#include <chrono>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace orvanta::test {

/// What the desktop tier installs into its container, as folders and files of this machine.
struct DesktopPackages {
    /// The folder scripts/desktop-debs downloaded into: its .deb files and the list `packages`
    /// of the names to install.
    std::string desktopDebs;
    /// The Debian package of this project.
    std::string orvantaPackage;
};

/// A real GNOME session in a throwaway container over an overlay of this machine's root:
/// Debian's desktop packages and this project's package installed inside, a user with a logind
/// session on seat0 running gnome-session with a headless gnome-shell, and the power manager
/// set to suspend after idleSuspend of no input. Suspends land in the file bound over
/// /sys/power/state. The user's service manager lingers, so the app (its user service) lives
/// on while the desktop is stopped and started again.
class DesktopSession {
public:
    /// How long the power manager waits without input before it suspends.
    static constexpr std::chrono::seconds idleSuspend{5};
    /// The outer bound of every wait on the desktop: starting it, a suspend arriving, the app
    /// answering. Far above what each takes on an idle machine (a second or two).
    static constexpr std::chrono::seconds patience{60};

    inline static const std::string user = "alice";
    static constexpr uid_t uid = 4242;

    /// Why no desktop can run from `packages` (empty when one may): what is missing, or why no
    /// container can boot.
    static std::string cannotRunReason(const DesktopPackages& packages);

    /// Boots, installs and starts the desktop, waiting until the session runs. Throws
    /// ContainerCannotBoot when no container boots, std::runtime_error with what went wrong
    /// when the desktop cannot be set up.
    explicit DesktopSession(const DesktopPackages& packages);
    DesktopSession(const DesktopSession&) = delete;
    DesktopSession& operator=(const DesktopSession&) = delete;

    const SystemContainer& container() const { return *container_; }
    /// The user's identity and environment, with the session bus of the desktop.
    SystemContainer::RunOptions asUser() const;
    /// orvantactl ARGS as the user.
    ProgramResult orvantactl(const std::vector<std::string>& args) const;

    /// How long the desktop has seen no input, as mutter counts it.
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
    /// waits until it runs (a start that fails is tried again, twice at most, saying so).
    void stopDesktop() const;
    void startDesktop() const;
    /// SIGKILL to the app's process.
    void killApp() const;

    /// What the desktop said lately: the power manager's, the app's and logind's lines, and
    /// who holds what. For failure messages.
    std::string report() const;

private:
    void install(const DesktopPackages& packages) const;
    void configureDesktop() const;
    void addUser() const;
    /// Whether logind is preparing a suspend or carrying one out.
    bool suspendUnderWay() const;
    bool sessionRunning() const;

    std::unique_ptr<SystemContainer> container_;
};

} // namespace orvanta::test
