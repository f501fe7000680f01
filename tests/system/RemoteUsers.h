#pragma once

#include "Logind.h"
#include "SystemContainer.h"

#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace orvanta::test {

/// What the SSH tier installs into its container, as folders and files of this machine.
struct RemoteUsersPackages {
    /// The folder scripts/ssh-debs downloaded into: its .deb files and the list `packages`.
    std::string sshDebs;
    /// The Debian package of this project.
    std::string orvantaPackage;
};

/// How a user reaches the machine.
enum class Way {
    /// bob, logged in over SSH with a key (logind: remote, no seat).
    ssh,
    /// carol, with no logind session at all, as a timer's or cron's job runs.
    noSession,
};

/// A person's job in the background: a script that does its first step, waits for a line on
/// standard input, then does the rest. What its steps print lands in files of the user's home,
/// read with file().
class Job {
public:
    Job(const SystemContainer& container, std::string home, std::unique_ptr<ContainerProcess> run)
        : container_(container), home_(std::move(home)), run_(std::move(run)) {}

    /// The text of ~/NAME, or "" while it is not there.
    std::string file(const std::string& name) const;
    bool hasFile(const std::string& name) const;
    /// Lets the script go on past its wait, then waits for it to end; its exit status.
    std::optional<int> goOn(const std::string& line = "go");

private:
    const SystemContainer& container_;
    std::string home_;
    std::unique_ptr<ContainerProcess> run_;
};

/// A booted overlay system with this project's package and an SSH server installed, and
/// Debian's polkit as shipped (plus the package's rule):
/// - alice (uid 4242) at the console: a session on seat0 made by PAM's login, as a display
///   manager or getty makes one, in which commands run as she would type them;
/// - bob (uid 4243), who logs in over SSH with a key made here;
/// - carol (uid 4244), whose jobs run with no session (systemd-run --uid).
/// Suspends land in the file bound over /sys/power/state.
class RemoteUsers {
public:
    inline static const std::string alice = "alice";
    inline static const std::string bob = "bob";
    inline static const std::string carol = "carol";
    static uid_t uidOf(const std::string& user);

    /// Why the tier cannot run from `packages` (empty when it may).
    static std::string cannotRunReason(const RemoteUsersPackages& packages);

    /// Boots, installs and sets everyone up. Throws ContainerCannotBoot when no container
    /// boots, std::runtime_error with what went wrong otherwise.
    explicit RemoteUsers(const RemoteUsersPackages& packages);

    const SystemContainer& container() const { return *container_; }

    /// Runs `script` in alice's console session and waits for it.
    ProgramResult atTheConsole(const std::string& script) const;
    /// Suspend asked by alice from her console session, not overriding anyone's locks.
    ProgramResult aliceSuspends() const;
    /// Waits until no suspend is under way, then makes /sys/power/state say no suspend landed.
    void forgetSuspends() const;
    bool suspended() const;

    /// Starts `script` as the person who reaches the machine in `way`, in the home folder.
    std::unique_ptr<Job> start(Way way, const std::string& script) const;
    /// Runs `script` so and waits for it.
    ProgramResult run(Way way, const std::string& script) const;
    static std::string userOf(Way way) { return way == Way::ssh ? bob : carol; }

    /// Puts `user` into `group`, or takes them out.
    void setMember(const std::string& user, const std::string& group, bool member) const;
    /// orvantactl status --json as `user`, which reads what the user's app published.
    std::string statusJson(const std::string& user) const;
    /// logind's locks of the app ("Orvanta") held by `user`.
    std::vector<Inhibitor> appLocks(const std::string& user) const;

    /// The journal's lines of the app, sshd and logind, and who holds what, for failures.
    std::string report() const;

private:
    void install(const RemoteUsersPackages& packages) const;
    void addUsers() const;
    void startSsh() const;
    void startConsole() const;
    std::string scriptFile(const std::string& script) const;
    std::vector<std::string> commandFor(Way way, const std::string& script) const;

    std::unique_ptr<SystemContainer> container_;
};

} // namespace orvanta::test
