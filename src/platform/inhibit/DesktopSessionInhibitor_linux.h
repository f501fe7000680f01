#pragma once

#include "CookieInhibitor_linux.h"
#include "SleepInhibitor.h"
#include "platform/bus/BusConnection_linux.h"

#include <asio/io_context.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvanta {

/// The desktop session's own inhibitors on the user's session bus. A desktop decides its own
/// idle suspend, and logind lets a user pass the user's own locks, so logind's lock alone does
/// not keep a desktop awake: org.gnome.SessionManager's inhibitor (suspend, and idle while the
/// display is kept on) where a GNOME session manager runs, else
/// org.freedesktop.PowerManagement's (KDE Plasma, Xfce and others); org.freedesktop.ScreenSaver
/// for the display only where the session manager does not keep it on already. The
/// PowerManagement inhibitor counts as holding only where the power manager behind it is one
/// known to honour it (KDE Plasma's, Xfce's); another desktop's is asked all the same, but the
/// machine is not claimed to be kept awake by it.
class DesktopSessionInhibitor : public std::enable_shared_from_this<DesktopSessionInhibitor> {
public:
    /// Inhibit flags of org.gnome.SessionManager.
    static constexpr std::uint32_t suspendFlag = 4;
    static constexpr std::uint32_t idleFlag = 8;

    /// `changed` is called on the loop whenever offered(), held() or problem() may have
    /// changed. `context` outlives this.
    DesktopSessionInhibitor(asio::io_context& context, std::function<void()> changed,
                            InhibitorTiming timing);
    ~DesktopSessionInhibitor();
    DesktopSessionInhibitor(const DesktopSessionInhibitor&) = delete;
    DesktopSessionInhibitor& operator=(const DesktopSessionInhibitor&) = delete;

    /// What to hold from now on; a refusal is asked again. Connects to the session bus when it
    /// is not connected. Never waits, never throws.
    void want(const std::optional<KeepAwake>& wanted);
    /// Whether the session bus offers a desktop session's inhibitor (or may: it is being asked),
    /// or offered one that has gone and not come back.
    bool offered() const;
    /// Whether the desktop session's inhibitor is held, by a desktop known to honour it.
    bool held() const;
    /// While it is offered and not held: why, in words a person understands.
    std::string problem() const;
    /// Whether every service asked has answered: held() and problem() are the desktop's word.
    bool settled() const;

private:
    void start();
    void connect();
    void connectionEnded();
    void reconcile(bool askAgain);
    /// Notes a desktop that was on the bus and has left it.
    void followPresence();
    /// Whether a power manager known to honour org.freedesktop.PowerManagement's inhibitor is
    /// on the bus.
    bool knownPowerManager() const;

    asio::io_context& context_;
    std::function<void()> changed_;
    InhibitorTiming timing_;
    std::shared_ptr<CookieInhibitor> sessionManager_;
    std::shared_ptr<CookieInhibitor> powerManagement_;
    std::shared_ptr<CookieInhibitor> screenSaver_;
    /// Followed for their presence only: nothing is asked of them.
    std::vector<std::shared_ptr<CookieInhibitor>> knownPowerManagers_;
    std::optional<KeepAwake> wanted_;
    bool desktopPresent_ = false;
    bool gone_ = false;
    // Last, so that it goes first: the inhibitors' subscriptions live on it.
    std::unique_ptr<BusConnection> bus_;
};

} // namespace orvanta
