// Xfce 4.18: xfce4-power-manager on a virtual X server. It suspends through logind as the
// user once its idle delay passed, passing over the user's own logind block locks, and honours
// the org.freedesktop.PowerManagement inhibitor that it offers itself. Its shortest idle delay
// is one minute.

#include "Desktop.h"
#include "DesktopSession.h"

#include <stdexcept>

namespace orvanta::test {
namespace {

// Prepares an Xfce session by writing the power manager's settings and a start script into the
// user's home, then answers questions about that session once it runs. The display number ties the
// two halves together: the script starts the X server on it, and the pointer is later moved on it.
// The session methods therefore depend on the script from configure() having been started. The
// class keeps no state of its own, and other code reaches it through the factory at the end.
const std::string display = ":1";

class XfceDesktop final : public Desktop {
public:
    std::string name() const override { return "Xfce"; }
    std::string packageFolder() const override { return "xfce"; }
    // Must agree with the inactivity-on-* value of 1 minute that configure() writes.
    std::chrono::seconds idleSuspend() const override { return std::chrono::minutes(1); }

    SessionLaunch configure(const DesktopSession& session) const override {
        const auto& container = session.container();
        // Suspend after a minute of no input (its delay counts in minutes) on mains and on
        // battery alike, without locking the screen first (there is no locker) and without
        // blanking it.
        const std::string home = "/home/" + DesktopSession::user;
        std::string properties;
        // Each pass adds one power source's pair of settings: "ac" yields inactivity-on-ac and
        // inactivity-sleep-mode-on-ac.
        for (const char* power : {"ac", "battery"}) {
            properties += "    <property name=\"inactivity-on-" + std::string(power) +
                          "\" type=\"uint\" value=\"1\"/>\n"
                          "    <property name=\"inactivity-sleep-mode-on-" +
                          power + "\" type=\"uint\" value=\"1\"/>\n";
        }
        container.writeFile(
            home + "/.config/xfce4/xfconf/xfce-perchannel-xml/xfce4-power-manager.xml",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<channel name=\"xfce4-power-manager\" version=\"1.0\">\n"
            "  <property name=\"xfce4-power-manager\" type=\"empty\">\n" +
                properties +
                "    <property name=\"lock-screen-suspend-hibernate\" type=\"bool\" "
                "value=\"false\"/>\n"
                "    <property name=\"dpms-enabled\" type=\"bool\" value=\"false\"/>\n"
                "  </property>\n"
                "</channel>\n");
        const std::string script = home + "/.local/share/orvanta-systest/xfce-session";
        // The order in the script matters. Xvfb runs in the background, so the script waits for
        // its socket (":1" without the colon gives /tmp/.X11-unix/X1) before any client needs it.
        // DISPLAY is then exported and passed to the bus and the user's systemd, so that services
        // they start find the display too. The power manager's loop comes last. Mode 0755 makes
        // the script executable.
        container.writeFile(
            script,
            "#!/bin/sh\n"
            "export DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/" +
                std::to_string(DesktopSession::uid) +
                "/bus\n"
                "Xvfb " +
                display + " -nolisten tcp -screen 0 1280x800x24 &\n" +
                session.waitForFile("/tmp/.X11-unix/X" + display.substr(1)) +
                "export DISPLAY=" + display +
                "\n"
                "dbus-update-activation-environment --systemd DISPLAY\n" +
                DesktopSession::powerManagerLoop("/usr/bin/xfce4-power-manager --no-daemon"),
            0755);
        // writeFile() leaves files owned by root unless told otherwise, so this has to follow both
        // writes; without it the user's programs could not save anything in these folders.
        container.check({"chown", "-R", DesktopSession::user + ":" + DesktopSession::user,
                         home + "/.config", home + "/.local"});
        return {"XDG_SESSION_TYPE=x11 XDG_SESSION_DESKTOP=xfce XDG_CURRENT_DESKTOP=XFCE", script};
    }

    bool sessionRunning(const DesktopSession& session) const override {
        return session.onUserBus("org.freedesktop.PowerManagement") &&
               session.onUserBus("org.xfce.PowerManager");
    }

    // A pointer move of one pixel each way counts as input to the X server and restarts the idle
    // time. DISPLAY is set by hand because run() passes on little of this process's environment. A
    // failed move throws, since a test would otherwise go on with the old idle time still
    // counting.
    void resetIdleTime(const DesktopSession& session) const override {
        auto options = session.asUser();
        options.env["DISPLAY"] = display;
        auto moved = session.container().run({"xdotool", "mousemove_relative", "1", "1"}, options);
        if (moved.status != 0) {
            throw std::runtime_error("the pointer did not move: " + moved.err);
        }
    }

    // The kernel cuts a process's command name to 15 characters, so "xfce4-power-manager" appears
    // in this form.
    std::string powerManagerCommand() const override { return "xfce4-power-man"; }

    // A failed call becomes part of the text instead of an exception, so the report still says
    // something when the power manager is gone.
    std::string report(const DesktopSession& session) const override {
        auto answer = session.userBusCall({"org.freedesktop.PowerManagement",
                                           "/org/freedesktop/PowerManagement/Inhibit",
                                           "org.freedesktop.PowerManagement.Inhibit"},
                                          {"HasInhibit"});
        return "xfce4-power-manager inhibited: " +
               (answer.status == 0 ? answer.out : "no answer: " + answer.err);
    }
};

} // namespace

std::unique_ptr<Desktop> xfceDesktop() {
    return std::make_unique<XfceDesktop>();
}

} // namespace orvanta::test
