#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace asio {
class io_context;
}

namespace orvanta {

/// What keeps the machine awake while the app has something to keep it awake for: one block
/// lock on sleep and idle, and, when the display is to stay on, the screen saver's inhibition.
/// Exists as an interface so that the app's tests can hand in a substitute.
class SleepInhibitor {
public:
    virtual ~SleepInhibitor() = default;

    /// Holds the sleep lock for `why`: takes it, or, when `why` changed, takes a new one before
    /// closing the old one, so that sleep is never left unblocked in between. When
    /// `keepDisplayOn`, also holds the screen saver's inhibition (and gives it back when not);
    /// that part is best effort and never makes this fail. Returns std::nullopt while the sleep
    /// lock is held, else one line, in words a person understands, saying why it is not (no
    /// system bus, no logind, logind refused the lock). A call for what is already held makes no
    /// bus round trip. Never throws.
    virtual std::optional<std::string> hold(const std::string& why, bool keepDisplayOn) = 0;

    /// Gives back whatever is held. Never throws.
    virtual void release() = 0;

    /// Whether the sleep lock is held now.
    virtual bool sleepLockHeld() const = 0;
};

/// The system's inhibitors: logind's Inhibit on the system bus and org.freedesktop.ScreenSaver
/// on the session bus, through sd-bus. The bus connections are opened when first needed and
/// watched on `context`, the caller's one event loop; every bus call has a time limit well
/// under a second. When logind leaves or comes back on the bus, or the lock is found gone,
/// `lost` is called on that loop, so that the caller can hold again and publish the truth.
std::unique_ptr<SleepInhibitor> makeSystemSleepInhibitor(asio::io_context& context,
                                                         std::function<void()> lost);

} // namespace orvanta
