#include "DesktopSession.h"

#include "EnvironmentStart.h"
#include "OrvantaInContainer.h"
#include "tests/support/Eventually.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace orvanta::test {
namespace {

namespace fs = std::filesystem;

const std::string debsMount = "/mnt/desktop-debs";
const std::string packageMount = "/mnt/package";
/// The folder of this fixture's own files inside the container.
const std::string ownFolder = "/run/orvanta-systest-desktop";
const std::string desktopUnit = "orvanta-systest-desktop.service";
const std::string sessionName = "orvanta-systest";
/// Installing some two hundred packages with their triggers takes about a minute here.
constexpr auto installPatience = std::chrono::minutes(5);

const std::vector<std::string> idleMonitor = {"org.gnome.Mutter.IdleMonitor",
                                              "/org/gnome/Mutter/IdleMonitor/Core",
                                              "org.gnome.Mutter.IdleMonitor"};
const std::vector<std::string> sessionManager = {
    "org.gnome.SessionManager", "/org/gnome/SessionManager", "org.gnome.SessionManager"};

std::vector<std::string> userBusCall(const std::vector<std::string>& object,
                                     const std::vector<std::string>& rest) {
    std::vector<std::string> args = {"busctl", "--user", "call"};
    args.insert(args.end(), object.begin(), object.end());
    args.insert(args.end(), rest.begin(), rest.end());
    return args;
}

std::string runtimeFolder() {
    return "/run/user/" + std::to_string(DesktopSession::uid);
}

} // namespace

std::string DesktopSession::cannotRunReason(const DesktopPackages& packages) {
    const fs::path debs = packages.desktopDebs;
    if (!fs::is_regular_file(debs / "packages")) {
        std::ifstream why(debs / "not-downloaded");
        std::string reason;
        std::getline(why, reason);
        return "the desktop packages are not downloaded into " + packages.desktopDebs +
               (reason.empty() ? " (scripts/desktop-debs downloads them)" : ": " + reason);
    }
    if (!fs::is_regular_file(packages.orvantaPackage)) {
        return "no package at " + packages.orvantaPackage + " (scripts/package builds it)";
    }
    return SystemContainer::cannotBootReason();
}

DesktopSession::DesktopSession(const DesktopPackages& packages) {
    if (auto reason = cannotRunReason(packages); !reason.empty()) {
        throw ContainerCannotBoot(reason);
    }
    SystemContainer::Options options;
    options.root = SystemContainer::Root::overlay;
    options.readOnlyBinds = {{packages.desktopDebs, debsMount},
                             {fs::path(packages.orvantaPackage).parent_path(), packageMount}};
    container_ = bootContainer(options);
    install(packages);
    addUser();
    configureDesktop();
    container_->fakeSleepStates();
    startDesktop();
}

void DesktopSession::install(const DesktopPackages& packages) const {
    // A policy that forbids starting services belongs to the host, whose root this system
    // overlays; this booted system starts its services.
    container_->check({"rm", "-f", "/usr/sbin/policy-rc.d"});
    // The downloaded files go where apt looks for what it has downloaded itself, so that it
    // installs them without trying the network that the container does not have. Packages
    // that this machine has already are in the overlaid root, and none of their files is here.
    // The project's package goes in after them, by its path (which apt takes only where it may
    // download).
    SystemContainer::RunOptions slow;
    slow.timeout = installPatience;
    slow.env["DEBIAN_FRONTEND"] = "noninteractive";
    auto installed = container_->run(
        {"/bin/sh", "-c",
         "set -e\n"
         "find \"$1\" -maxdepth 1 -name '*.deb' -exec cp -t /var/cache/apt/archives {} +\n"
         "apt-get install -y -q --no-install-recommends --no-download $(cat \"$1/packages\")\n"
         "apt-get install -y -q --no-install-recommends \"$2\"\n",
         "sh", debsMount,
         packageMount + "/" + fs::path(packages.orvantaPackage).filename().string()},
        slow);
    if (installed.status != 0 || installed.timedOut) {
        throw std::runtime_error("installing the desktop and the package failed (" +
                                 std::to_string(installed.status) + "):\n" + installed.out +
                                 installed.err);
    }
}

void DesktopSession::addUser() const {
    container_->addUser(user, uid);
    // PAM's account check of a login reads the shadow entry too.
    container_->check({"sh", "-c", "echo \"$1:*:19000:0:99999:7:::\" >> /etc/shadow", "sh", user});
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
                patience)) {
            return "";
        }
        return manager + " did not start:\n" + journal(*container_);
    });
    if (!failure.empty()) {
        throw std::runtime_error(failure);
    }
}

void DesktopSession::configureDesktop() const {
    // The power manager never suspends on idle inside a virtual machine or container, unless
    // the kernel's command line says otherwise; this one is a copy with that word added.
    container_->check({"/bin/sh", "-c",
                       "set -e\n"
                       "mkdir -p \"$1\"\n"
                       "printf '%s gnome.is_vm=0\\n' \"$(cat /proc/cmdline)\" > \"$1/cmdline\"\n"
                       "mount --bind \"$1/cmdline\" /proc/cmdline\n",
                       "sh", ownFolder});

    // A session of the shell, headless on a virtual monitor, and the power manager; the other
    // settings daemons start from their autostart entries as in any GNOME session.
    container_->writeFile("/usr/share/applications/" + sessionName + "-shell.desktop",
                          "[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=GNOME Shell on a virtual monitor\n"
                          "Exec=/usr/bin/gnome-shell --headless --virtual-monitor 1280x800\n"
                          "OnlyShowIn=GNOME;\n"
                          "NoDisplay=true\n"
                          "X-GNOME-Autostart-Phase=DisplayServer\n"
                          "X-GNOME-Provides=panel;windowmanager;\n"
                          "X-GNOME-Autostart-Notify=true\n"
                          "X-GNOME-AutoRestart=false\n");
    container_->writeFile("/usr/share/gnome-session/sessions/" + sessionName + ".session",
                          "[GNOME Session]\n"
                          "Name=GNOME on a virtual monitor\n"
                          "RequiredComponents=" +
                              sessionName + "-shell;org.gnome.SettingsDaemon.Power;\n");

    // Defaults for every user: suspend after idleSuspend, on mains and on battery alike, and no
    // screen lock, which would only add a step to each suspend.
    std::string seconds = std::to_string(idleSuspend.count());
    container_->writeFile("/usr/share/glib-2.0/schemas/90_orvanta-systest.gschema.override",
                          "[org.gnome.settings-daemon.plugins.power]\n"
                          "sleep-inactive-ac-timeout=" +
                              seconds +
                              "\n"
                              "sleep-inactive-ac-type='suspend'\n"
                              "sleep-inactive-battery-timeout=" +
                              seconds +
                              "\n"
                              "sleep-inactive-battery-type='suspend'\n"
                              "\n"
                              "[org.gnome.desktop.screensaver]\n"
                              "lock-enabled=false\n");
    container_->check({"glib-compile-schemas", "/usr/share/glib-2.0/schemas"});

    // The login as a display manager makes it: a PAM session on seat0 (without a seat, polkit
    // counts the session as remote and refuses it the suspend), of type wayland. Mutter lets
    // the tests reset its idle clock only when told so by its environment; the power manager's
    // debug lines say in the journal what it decided.
    container_->writeFile("/etc/systemd/system/" + desktopUnit,
                          "[Unit]\n"
                          "Description=GNOME session of " +
                              user +
                              " on seat0\n"
                              "\n"
                              "[Service]\n"
                              "User=" +
                              user +
                              "\n"
                              "PAMName=login\n"
                              "WorkingDirectory=~\n"
                              "Environment=XDG_SEAT=seat0 XDG_SESSION_TYPE=wayland "
                              "XDG_SESSION_CLASS=user XDG_SESSION_DESKTOP=gnome "
                              "XDG_CURRENT_DESKTOP=GNOME\n"
                              "Environment=MUTTER_DEBUG_RESET_IDLETIME=1 "
                              "G_MESSAGES_DEBUG=power-plugin\n"
                              "ExecStart=/usr/bin/gnome-session --builtin --session=" +
                              sessionName + "\n");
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

std::chrono::milliseconds DesktopSession::idleTime() const {
    // busctl prints "t 1234".
    std::string answer = container_->check(userBusCall(idleMonitor, {"GetIdletime"}), asUser());
    if (answer.rfind("t ", 0) != 0) {
        throw std::runtime_error("mutter's idle time is not a number: " + answer);
    }
    return std::chrono::milliseconds(std::stoll(answer.substr(2)));
}

void DesktopSession::resetIdleTime() const {
    container_->check(userBusCall(idleMonitor, {"ResetIdletime"}), asUser());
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
    if (!eventually([&] { return !suspendUnderWay(); }, patience)) {
        throw std::runtime_error("a suspend did not end:\n" + report());
    }
    container_->check({"/bin/sh", "-c", "printf 'freeze mem\\n' > /sys/power/state"});
}

bool DesktopSession::sessionRunning() const {
    auto running = container_->run(userBusCall(sessionManager, {"IsSessionRunning"}), asUser());
    return running.status == 0 && running.out == "b true\n" &&
           container_->run(userBusCall(idleMonitor, {"GetIdletime"}), asUser()).status == 0;
}

void DesktopSession::stopDesktop() const {
    // As a logout does: the session manager and everything it started live in the logind
    // session's scope, not in the unit that opened the session, and a stop of that unit would
    // leave the power manager of a closing session behind.
    std::string sessions =
        container_->check({"loginctl", "show-user", user, "--property=Sessions", "--value"});
    std::istringstream ids(sessions);
    for (std::string id; ids >> id;) {
        container_->run({"loginctl", "terminate-session", id});
    }
    bool ended = eventually(
        [&] {
            return container_->run({"systemctl", "is-active", desktopUnit}).out != "active\n" &&
                   container_->run({"pgrep", "-u", user, "-x", "gsd-power"}).status != 0 &&
                   container_->run({"pgrep", "-u", user, "-f", "gnome-session-binary"}).status != 0;
        },
        patience);
    if (!ended) {
        throw std::runtime_error("the desktop session did not end:\n" + journal(*container_, 60));
    }
}

void DesktopSession::startDesktop() const {
    // A desktop that fails its own start (on two busy cores a settings daemon once did not
    // register within the session manager's wait, and the session never ran) says nothing of
    // the app: it is started again, saying so, before any row judges what the app did.
    const std::string failure = startEnvironment("the desktop session", [&](int start) {
        if (start > 1) {
            // Ended as a logout ends it (stopDesktop says why): a stop of the unit first left the
            // session closing with its processes behind (seen on two busy cores). A session that
            // closed on its own leaves them so too, in its scope.
            container_->run({"systemctl", "stop", "session-*.scope"});
            stopDesktop();
            container_->run({"systemctl", "reset-failed", desktopUnit});
        }
        container_->check({"systemctl", "start", desktopUnit});
        // Running once every required part has registered, the power manager among them.
        if (eventually([&] { return sessionRunning(); }, patience)) {
            return std::string();
        }
        return "it did not come up:\n" +
               container_->run({"systemctl", "status", "--no-pager", desktopUnit}).out +
               journal(*container_, 80);
    });
    if (!failure.empty()) {
        throw std::runtime_error("the desktop session did not come up: " + failure);
    }
}

void DesktopSession::killApp() const {
    container_->check({"systemctl", "--user", "--machine=" + user + "@", "kill", "--kill-whom=main",
                       "--signal=SIGKILL", "orvanta-app.service"});
}

std::string DesktopSession::report() const {
    std::string text =
        "\nwho holds what:\n" + container_->run({"systemd-inhibit", "--list", "--no-pager"}).out;
    for (const char* flags : {"4", "8"}) {
        auto answer =
            container_->run(userBusCall(sessionManager, {"IsInhibited", "u", flags}), asUser());
        text += "the session manager inhibited for flags " + std::string(flags) + ": " +
                (answer.status == 0 ? answer.out : "no answer: " + answer.err);
    }
    text += "the journal of the power manager, the app and logind:\n" +
            container_
                ->run({"journalctl", "--no-pager", "-b", "-n", "40", "_COMM=gsd-power",
                       "_COMM=orvanta-app", "_COMM=systemd-logind"})
                .out;
    return text;
}

} // namespace orvanta::test
