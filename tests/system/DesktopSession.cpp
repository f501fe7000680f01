#include "DesktopSession.h"

#include "EnvironmentStart.h"
#include "OrvantaInContainer.h"
#include "tests/support/Eventually.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>

namespace orvanta::test {
namespace {

namespace fs = std::filesystem;

const std::string debsMount = "/mnt/desktop-debs";
const std::string packageMount = "/mnt/package";
const std::string desktopUnit = "orvanta-systest-desktop.service";
/// While this file exists the session script keeps the power manager off.
const std::string powerManagerOff = DesktopSession::ownFolder + "/power-manager-off";
const std::string powerManagerPid = DesktopSession::ownFolder + "/power-manager.pid";
/// Installing some two hundred packages with their triggers takes about a minute here.
constexpr auto installPatience = std::chrono::minutes(5);

/// Where the journal ends now, for journalAfter.
std::string journalCursor(const SystemContainer& container) {
    const std::string shown =
        container.check({"journalctl", "--no-pager", "-n", "0", "--show-cursor"});
    const std::string mark = "-- cursor: ";
    const auto at = shown.find(mark);
    if (at == std::string::npos) {
        throw std::runtime_error("journalctl showed no cursor: " + shown);
    }
    const auto end = shown.find('\n', at);
    return shown.substr(at + mark.size(), end == std::string::npos ? end : end - at - mark.size());
}

/// Every message the journal took after `cursor`, one a line.
std::string journalAfter(const SystemContainer& container, const std::string& cursor) {
    return container.run({"journalctl", "--no-pager", "-o", "cat", "--after-cursor=" + cursor}).out;
}

std::string runtimeFolder() {
    return "/run/user/" + std::to_string(DesktopSession::uid);
}

/// The text as one word of a POSIX shell.
std::string shellWord(const std::string& text) {
    std::string word = "'";
    for (char c : text) {
        word += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return word + "'";
}

} // namespace

std::string DesktopSession::cannotRunReason(const Desktop& desktop,
                                            const DesktopPackages& packages) {
    const fs::path debs = fs::path(packages.desktopDebs) / desktop.packageFolder();
    if (!fs::is_regular_file(debs / "packages")) {
        std::ifstream why(debs / "not-downloaded");
        std::string reason;
        std::getline(why, reason);
        return "the " + desktop.name() + " packages are not downloaded into " + debs.string() +
               (reason.empty() ? " (scripts/desktop-debs downloads them)" : ": " + reason);
    }
    if (!fs::is_regular_file(packages.orvantaPackage)) {
        return "no package at " + packages.orvantaPackage + " (scripts/package builds it)";
    }
    return SystemContainer::cannotBootReason();
}

DesktopSession::DesktopSession(std::unique_ptr<Desktop> desktop, const DesktopPackages& packages)
    : desktop_(std::move(desktop)) {
    if (auto reason = cannotRunReason(*desktop_, packages); !reason.empty()) {
        throw ContainerCannotBoot(reason);
    }
    SystemContainer::Options options;
    options.root = SystemContainer::Root::overlay;
    options.readOnlyBinds = {
        {(fs::path(packages.desktopDebs) / desktop_->packageFolder()).string(), debsMount},
        {fs::path(packages.orvantaPackage).parent_path(), packageMount}};
    container_ = bootContainer(options);
    install(packages);
    addUser();
    // The session scripts, run as the user, keep the power manager's process number there.
    container_->check({"install", "-d", "-m", "0755", "-o", user, "-g", user, ownFolder});
    configureSession();
    container_->fakeSleepStates();
    startDesktop();
}

void DesktopSession::install(const DesktopPackages& packages) const {
    container_->installDownloaded(
        debsMount, packageMount + "/" + fs::path(packages.orvantaPackage).filename().string(),
        desktop_->name(), installPatience);
}

void DesktopSession::addUser() const {
    container_->addUser(user, uid);
    // Lingering keeps the user's service manager, and the app in it, running while the desktop
    // session is stopped and started again.
    container_->check({"loginctl", "enable-linger", user});
    std::string manager = "user@" + std::to_string(uid) + ".service";
    const std::string failure = startEnvironment(manager, [&](int start) -> std::string {
        if (start > 1) {
            container_->run({"systemctl", "restart", manager});
        }
        if (eventually(
                [&] {
                    return container_->run({"systemctl", "is-active", manager}).out == "active\n";
                },
                patience())) {
            return "";
        }
        return manager + " did not start:\n" + journal(*container_);
    });
    if (!failure.empty()) {
        throw std::runtime_error(failure);
    }
}

void DesktopSession::configureSession() const {
    const SessionLaunch launch = desktop_->configure(*this);
    // The login as a display manager makes it: a PAM session on seat0 (without a seat, polkit
    // counts the session as remote and refuses it the suspend).
    container_->writeFile("/etc/systemd/system/" + desktopUnit,
                          "[Unit]\n"
                          "Description=" +
                              desktop_->name() + " session of " + user +
                              " on seat0\n"
                              "\n"
                              "[Service]\n"
                              "User=" +
                              user +
                              "\n"
                              "PAMName=login\n"
                              "WorkingDirectory=~\n"
                              "Environment=XDG_SEAT=seat0 XDG_SESSION_CLASS=user\n"
                              "Environment=" +
                              launch.environment + "\n" + "ExecStart=" + launch.program + "\n");
    container_->check({"systemctl", "daemon-reload"});
}

SystemContainer::RunOptions DesktopSession::asUser() const {
    SystemContainer::RunOptions options;
    options.uid = uid;
    options.env = {{"HOME", "/home/" + user},
                   {"USER", user},
                   {"LOGNAME", user},
                   {"XDG_RUNTIME_DIR", runtimeFolder()},
                   {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + runtimeFolder() + "/bus"}};
    return options;
}

ProgramResult DesktopSession::orvantactl(const std::vector<std::string>& args) const {
    std::vector<std::string> line = {"orvantactl"};
    line.insert(line.end(), args.begin(), args.end());
    return container_->run(line, asUser());
}

ProgramResult DesktopSession::userBusCall(const std::vector<std::string>& object,
                                          const std::vector<std::string>& rest) const {
    std::vector<std::string> args = {"busctl", "--user", "call"};
    args.insert(args.end(), object.begin(), object.end());
    args.insert(args.end(), rest.begin(), rest.end());
    return container_->run(args, asUser());
}

bool DesktopSession::onUserBus(const std::string& service) const {
    return container_->run({"busctl", "--user", "status", service}, asUser()).status == 0;
}

std::chrono::milliseconds DesktopSession::idleTime() const {
    if (auto counted = desktop_->idleTime(*this)) {
        return *counted;
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 idleSince_);
}

void DesktopSession::resetIdleTime() const {
    desktop_->resetIdleTime(*this);
    idleSince_ = std::chrono::steady_clock::now();
}

bool DesktopSession::suspended() const {
    return container_->sleepStateFile() == "mem\n";
}

bool DesktopSession::suspendUnderWay() const {
    // From the power manager's request on, logind prepares for sleep (waiting for the delay
    // locks) and then runs the suspend service, which writes the state file.
    return container_->check({"busctl", "get-property", "org.freedesktop.login1",
                              "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                              "PreparingForSleep"}) != "b false\n" ||
           container_->run({"systemctl", "is-active", "systemd-suspend.service"}).out == "active\n";
}

bool DesktopSession::suspendBegun() const {
    // In this order: a suspend that ends between the two looks is in the file by the second.
    return suspendUnderWay() || suspended();
}

void DesktopSession::forgetSuspends() const {
    if (!eventually([&] { return !suspendUnderWay(); }, patience())) {
        throw std::runtime_error("a suspend did not end:\n" + report());
    }
    container_->check({"/bin/sh", "-c", "printf 'freeze mem\\n' > /sys/power/state"});
}

bool DesktopSession::sessionRunning() const {
    return container_->run({"systemctl", "is-active", desktopUnit}).out == "active\n" &&
           desktop_->sessionRunning(*this);
}

bool DesktopSession::sessionEnded() const {
    return container_->run({"systemctl", "is-active", desktopUnit}).out != "active\n" &&
           container_->run({"loginctl", "show-user", user, "--property=Sessions", "--value"})
                   .out.find_first_not_of(" \n") == std::string::npos;
}

void DesktopSession::stopDesktop() const {
    // As a logout does: the desktop and everything it started live in the logind session's
    // scope, not in the unit that opened the session, and a stop of that unit would leave the
    // power manager of a closing session behind.
    std::string sessions =
        container_->check({"loginctl", "show-user", user, "--property=Sessions", "--value"});
    std::istringstream ids(sessions);
    for (std::string id; ids >> id;) {
        container_->run({"loginctl", "terminate-session", id});
    }
    container_->run({"systemctl", "stop", desktopUnit});
    if (!eventually([&] { return sessionEnded(); }, patience())) {
        throw std::runtime_error("the desktop session did not end:\n" + journal(*container_, 60));
    }
}

void DesktopSession::startDesktop() const {
    // A desktop that fails its own start (on two busy cores a settings daemon once did not
    // register within the session manager's wait, and the session never ran) says nothing of
    // the app: it is logged out and started again, saying so, before any row judges what the
    // app did.
    const std::string what = "the " + desktop_->name() + " session";
    const std::string failure = startEnvironment(what, [&](int start) {
        if (start > 1) {
            stopDesktop();
            container_->run({"systemctl", "reset-failed", desktopUnit});
        }
        container_->check({"rm", "-f", powerManagerOff});
        const std::string cursor = journalCursor(*container_);
        container_->check({"systemctl", "start", desktopUnit});
        // Running once every required part has registered, the power manager among them.
        std::optional<std::string> failed;
        if (eventually(
                [&] {
                    failed = desktop_->failedStart(journalAfter(*container_, cursor));
                    return failed || sessionRunning();
                },
                desktop_->startPatience()) &&
            !failed) {
            return std::string();
        }
        return (failed ? "it failed: " + *failed + "\n" : "it did not come up:\n") +
               container_->run({"systemctl", "status", "--no-pager", desktopUnit}).out +
               journal(*container_, 80);
    });
    if (!failure.empty()) {
        throw std::runtime_error(what + " did not come up: " + failure);
    }
}

void DesktopSession::stopPowerManager() const {
    desktop_->stopPowerManager(*this);
}

void DesktopSession::startPowerManager() const {
    desktop_->startPowerManager(*this);
}

void Desktop::stopPowerManager(const DesktopSession& session) const {
    const auto& container = session.container();
    container.check({"touch", powerManagerOff});
    container.check({"/bin/sh", "-c", "kill \"$(cat \"$1\")\"", "sh", powerManagerPid});
    if (!eventually([&] { return !sessionRunning(session); }, session.patience())) {
        throw std::runtime_error("the power manager of " + name() + " did not stop:\n" +
                                 session.report());
    }
}

void Desktop::startPowerManager(const DesktopSession& session) const {
    session.container().check({"rm", "-f", powerManagerOff});
    if (!eventually([&] { return sessionRunning(session); }, startPatience())) {
        throw std::runtime_error("the power manager of " + name() + " did not start again:\n" +
                                 session.report());
    }
}

std::string DesktopSession::powerManagerLoop(const std::string& command) {
    return "while :; do\n"
           "    if [ ! -e " +
           shellWord(powerManagerOff) + " ]; then\n        " + command +
           " &\n"
           "        echo $! > " +
           shellWord(powerManagerPid) +
           "\n"
           "        wait $!\n"
           "    fi\n"
           "    sleep 0.2\n"
           "done\n";
}

std::string DesktopSession::waitForFile(const std::string& path) const {
    const auto tenths = 10 * desktop_->startPatience().count();
    return "i=0\n"
           "while [ ! -e " +
           shellWord(path) + " ] && [ $i -lt " + std::to_string(tenths) +
           " ]; do sleep 0.1; i=$((i + 1)); done\n";
}

void DesktopSession::killApp() const {
    container_->check({"systemctl", "--user", "--machine=" + user + "@", "kill", "--kill-whom=main",
                       "--signal=SIGKILL", "orvanta-app.service"});
}

std::string DesktopSession::report() const {
    std::string text =
        "\nwho holds what:\n" + container_->run({"systemd-inhibit", "--list", "--no-pager"}).out;
    text += desktop_->report(*this);
    text += "the journal of the power manager, the app and logind:\n" +
            container_
                ->run({"journalctl", "--no-pager", "-b", "-n", "60",
                       "_COMM=" + desktop_->powerManagerCommand(), "_COMM=orvanta-app",
                       "_COMM=systemd-logind"})
                .out;
    return text;
}

} // namespace orvanta::test
