// GNOME 43: gnome-session runs a headless gnome-shell on a virtual monitor and the settings
// daemon's power plugin, which suspends once mutter's idle monitor says no input came for the
// idle delay, and honours only the session manager's inhibitors.

#include "Desktop.h"
#include "DesktopSession.h"

#include <stdexcept>

namespace orvanta::test {
namespace {

const std::string sessionName = "orvanta-systest";
const std::vector<std::string> idleMonitor = {"org.gnome.Mutter.IdleMonitor",
                                              "/org/gnome/Mutter/IdleMonitor/Core",
                                              "org.gnome.Mutter.IdleMonitor"};
const std::vector<std::string> sessionManager = {
    "org.gnome.SessionManager", "/org/gnome/SessionManager", "org.gnome.SessionManager"};

class GnomeDesktop final : public Desktop {
public:
    std::string name() const override { return "GNOME"; }
    std::string packageFolder() const override { return "gnome"; }
    std::chrono::seconds idleSuspend() const override { return std::chrono::seconds(5); }

    std::optional<std::string> failedStart(const std::string& journal) const override {
        // The session manager runs on without a settings daemon it requires, the power
        // manager among them, but that session never suspends on idle.
        const std::string failure = "Unrecoverable failure in required component";
        const auto at = journal.find(failure);
        if (at == std::string::npos) {
            return std::nullopt;
        }
        return journal.substr(at, journal.find('\n', at) - at);
    }

    SessionLaunch configure(const DesktopSession& session) const override {
        const auto& container = session.container();
        // The power manager never suspends on idle inside a virtual machine or container,
        // unless the kernel's command line says otherwise; this one is a copy with that word
        // added.
        container.check({"/bin/sh", "-c",
                         "set -e\n"
                         "printf '%s gnome.is_vm=0\\n' \"$(cat /proc/cmdline)\" > \"$1/cmdline\"\n"
                         "mount --bind \"$1/cmdline\" /proc/cmdline\n",
                         "sh", DesktopSession::ownFolder});

        // A session of the shell, headless on a virtual monitor, and the power manager; the
        // other settings daemons start from their autostart entries as in any GNOME session.
        container.writeFile("/usr/share/applications/" + sessionName + "-shell.desktop",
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
        container.writeFile("/usr/share/gnome-session/sessions/" + sessionName + ".session",
                            "[GNOME Session]\n"
                            "Name=GNOME on a virtual monitor\n"
                            "RequiredComponents=" +
                                sessionName + "-shell;org.gnome.SettingsDaemon.Power;\n");

        // Defaults for every user: suspend after idleSuspend, on mains and on battery alike,
        // and no screen lock, which would only add a step to each suspend.
        std::string seconds = std::to_string(idleSuspend().count());
        container.writeFile("/usr/share/glib-2.0/schemas/90_orvanta-systest.gschema.override",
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
        container.check({"glib-compile-schemas", "/usr/share/glib-2.0/schemas"});

        // A session of type wayland. Mutter lets the tests reset its idle clock only when told
        // so by its environment; the power manager's debug lines say in the journal what it
        // decided.
        return {"XDG_SESSION_TYPE=wayland XDG_SESSION_DESKTOP=gnome XDG_CURRENT_DESKTOP=GNOME "
                "MUTTER_DEBUG_RESET_IDLETIME=1 G_MESSAGES_DEBUG=power-plugin",
                "/usr/bin/gnome-session --builtin --session=" + sessionName};
    }

    bool sessionRunning(const DesktopSession& session) const override {
        // Running once every required part has registered, the power manager among them.
        auto running = session.userBusCall(sessionManager, {"IsSessionRunning"});
        return running.status == 0 && running.out == "b true\n" &&
               session.userBusCall(idleMonitor, {"GetIdletime"}).status == 0;
    }

    std::optional<std::chrono::milliseconds>
    idleTime(const DesktopSession& session) const override {
        // busctl prints "t 1234".
        auto answer = session.userBusCall(idleMonitor, {"GetIdletime"});
        if (answer.status != 0 || answer.out.rfind("t ", 0) != 0) {
            throw std::runtime_error("mutter's idle time is not a number: " + answer.out +
                                     answer.err);
        }
        return std::chrono::milliseconds(std::stoll(answer.out.substr(2)));
    }

    void resetIdleTime(const DesktopSession& session) const override {
        auto reset = session.userBusCall(idleMonitor, {"ResetIdletime"});
        if (reset.status != 0) {
            throw std::runtime_error("mutter did not reset its idle time: " + reset.err);
        }
    }

    std::string powerManagerCommand() const override { return "gsd-power"; }

    // The app holds the session manager's inhibitor, which goes only with the whole session.
    void stopPowerManager(const DesktopSession& session) const override { session.stopDesktop(); }
    void startPowerManager(const DesktopSession& session) const override { session.startDesktop(); }

    std::string report(const DesktopSession& session) const override {
        std::string text;
        for (const char* flags : {"4", "8"}) {
            auto answer = session.userBusCall(sessionManager, {"IsInhibited", "u", flags});
            text += "the session manager inhibited for flags " + std::string(flags) + ": " +
                    (answer.status == 0 ? answer.out : "no answer: " + answer.err);
        }
        return text;
    }
};

} // namespace

std::unique_ptr<Desktop> gnomeDesktop() {
    return std::make_unique<GnomeDesktop>();
}

} // namespace orvanta::test
