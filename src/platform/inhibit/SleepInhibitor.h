#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace asio {
class io_context;
}

namespace orvanta {

/// What the app wants kept up: the machine awake for `why`, the display too when
/// `keepDisplayOn`.
struct KeepAwake {
    std::string why;
    bool keepDisplayOn = false;

    bool operator==(const KeepAwake&) const = default;
};

/// What keeps the machine awake while the app has something to keep it awake for. A
/// reconciler: it is told what is wanted and brings what is held into line on its own time,
/// never waiting for anyone. Exists as an interface so that the app's tests can hand in a
/// substitute.
class SleepInhibitor {
public:
    virtual ~SleepInhibitor() = default;

    /// What is to be held from now on (nothing when empty). Returns at once; a new `why` is
    /// held before the old one is given back, so that sleep is never left unblocked in between.
    /// Asking again for what was refused asks the system again. Never throws.
    virtual void want(const std::optional<KeepAwake>& wanted) = 0;

    /// Whether the machine is really kept awake now: logind's lock is held and, where the
    /// desktop session offers an inhibitor of its own, that one too.
    virtual bool preventingSleep() const = 0;

    /// While something is wanted and sleep is not prevented: which part is missing and why,
    /// in words a person understands.
    virtual std::string pauseReason() const = 0;

    /// Whether what is wanted has had its answers: no call for it is under way, so that
    /// preventingSleep() and pauseReason() are the system's word rather than a wait for it.
    virtual bool settled() const = 0;

    /// While sleep is not prevented: whether logind's policy refused the sleep lock to this
    /// user, which only an administrator can change.
    virtual bool sleepLockRefused() const = 0;
};

/// How long the system inhibitor waits for the bus, and how long it leaves alone a service
/// that did not answer (unless that service's owner changes first).
struct InhibitorTiming {
    std::chrono::milliseconds callLimit{3000};
    std::chrono::milliseconds backoff{30000};
};

/// The system's inhibitors, through sd-bus on `context`, the caller's one event loop: logind's
/// block lock on the system bus; on the session bus the desktop session's inhibitor
/// (org.gnome.SessionManager, else org.freedesktop.PowerManagement) and, for the display,
/// org.freedesktop.ScreenSaver where the session manager does not already keep it on. Each
/// service's name is followed as it comes, restarts and goes. `changed` is called on the loop
/// whenever preventingSleep(), pauseReason() or settled() may say something new.
std::unique_ptr<SleepInhibitor> makeSystemSleepInhibitor(asio::io_context& context,
                                                         std::function<void()> changed,
                                                         InhibitorTiming timing = {});

} // namespace orvanta
