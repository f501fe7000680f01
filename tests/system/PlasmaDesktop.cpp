// KDE Plasma 5.27: powerdevil under kwin_wayland on a virtual output. Powerdevil suspends
// through logind once its idle delay passed, and honours logind's block locks (it watches them
// itself), org.freedesktop.PowerManagement's inhibitor and org.freedesktop.ScreenSaver's.

#include "Desktop.h"
#include "DesktopSession.h"

#include <stdexcept>

namespace orvanta::test {
namespace {

const std::string kwin = "/usr/bin/kwin_wayland";
const std::string powerdevil = "/usr/lib/x86_64-linux-gnu/libexec/org_kde_powerdevil";
const std::string runtimeFolder = "/run/user/" + std::to_string(DesktopSession::uid);
const std::vector<std::string> powerManagement = {"org.kde.Solid.PowerManagement",
                                                  "/org/kde/Solid/PowerManagement",
                                                  "org.kde.Solid.PowerManagement"};
const std::vector<std::string> policyAgent = {"org.kde.Solid.PowerManagement",
                                              "/org/kde/Solid/PowerManagement/PolicyAgent",
                                              "org.kde.Solid.PowerManagement.PolicyAgent"};

class PlasmaDesktop final : public Desktop {
public:
    std::string name() const override { return "KDE Plasma"; }
    std::string packageFolder() const override { return "kde"; }
    // Powerdevil applies an inhibition (logind's lock or PowerManagement's) five seconds after
    // it was taken, as its PolicyAgent's HasInhibition shows: with a delay of 5 s a suspend came
    // once while the app held both. Twice that leaves the inhibition in force well before.
    std::chrono::seconds idleSuspend() const override { return std::chrono::seconds(10); }

    SessionLaunch configure(const DesktopSession& session) const override {
        const auto& container = session.container();
        // Both programs carry file capabilities (kwin cap_sys_resource, powerdevil
        // cap_wake_alarm) that this container's bounding set lacks, so that their exec fails;
        // neither needs them here.
        container.check({"setcap", "-r", kwin});
        container.check({"setcap", "-r", powerdevil});

        // Suspend after idleSuspend on mains and on battery alike, and nothing else on idle.
        const std::string home = "/home/" + DesktopSession::user;
        const std::string milliseconds = std::to_string(idleSuspend().count() * 1000);
        std::string profiles;
        for (const char* profile : {"AC", "Battery", "LowBattery"}) {
            profiles += "[" + std::string(profile) + "][SuspendSession]\nidleTime=" + milliseconds +
                        "\nsuspendThenHibernate=false\nsuspendType=1\n\n";
        }
        container.writeFile(home + "/.config/powermanagementprofilesrc", profiles, 0644,
                            DesktopSession::uid, DesktopSession::uid);

        // kwin 5.27 has no headless mode: a virtual output stands in for a monitor. The user
        // bus's activated services (kglobalaccel among them, which powerdevil starts) need to
        // know the display, or keep crashing. The power manager is one that the tests stop
        // and start again.
        const std::string script = home + "/.local/share/orvanta-systest/plasma-session";
        container.writeFile(
            script,
            "#!/bin/sh\n"
            "export DBUS_SESSION_BUS_ADDRESS=unix:path=" +
                runtimeFolder + "/bus\n" + kwin +
                " --virtual --socket wayland-0 --no-global-shortcuts --no-kactivities &\n" +
                session.waitForFile(runtimeFolder + "/wayland-0") +
                "export WAYLAND_DISPLAY=wayland-0 QT_QPA_PLATFORM=wayland\n"
                "dbus-update-activation-environment --systemd WAYLAND_DISPLAY QT_QPA_PLATFORM\n" +
                DesktopSession::powerManagerLoop(powerdevil),
            0755);
        container.check({"chown", "-R", DesktopSession::user + ":" + DesktopSession::user,
                         home + "/.config", home + "/.local"});
        return {"XDG_SESSION_TYPE=wayland XDG_SESSION_DESKTOP=KDE XDG_CURRENT_DESKTOP=KDE "
                "KDE_FULL_SESSION=true",
                script};
    }

    bool sessionRunning(const DesktopSession& session) const override {
        return session.onUserBus("org.kde.Solid.PowerManagement") &&
               session.onUserBus("org.freedesktop.PowerManagement");
    }

    void resetIdleTime(const DesktopSession& session) const override {
        // The virtual output has no input device, so nothing gives input; powerdevil reloads
        // its profile and arms its idle timers afresh, as it does on input after a resume.
        auto refreshed = session.userBusCall(powerManagement, {"refreshStatus"});
        if (refreshed.status != 0) {
            throw std::runtime_error("powerdevil did not refresh its status: " + refreshed.err);
        }
    }

    std::string powerManagerCommand() const override { return "org_kde_powerde"; }

    std::string report(const DesktopSession& session) const override {
        // Policy 1 is "don't suspend".
        auto answer = session.userBusCall(policyAgent, {"HasInhibition", "u", "1"});
        return "powerdevil inhibits suspend: " +
               (answer.status == 0 ? answer.out : "no answer: " + answer.err);
    }
};

} // namespace

std::unique_ptr<Desktop> plasmaDesktop() {
    return std::make_unique<PlasmaDesktop>();
}

} // namespace orvanta::test
