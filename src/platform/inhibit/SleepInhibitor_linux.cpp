/*
 * Joins logind's sleep lock and the desktop session's inhibitor into one SleepInhibitor. want()
 * cleans the reason text once and hands it to both parts, which then work on the given loop and
 * report through the same callback. The queries combine their states without asking the bus.
 */
#include "DesktopSessionInhibitor_linux.h"
#include "LogindSleepLock_linux.h"
#include "SleepInhibitor.h"
#include "platform/text/DecodeUtf8.h"

namespace orvanta {

namespace {

class SystemSleepInhibitor final : public SleepInhibitor {
public:
    SystemSleepInhibitor(asio::io_context& context, std::function<void()> changed,
                         InhibitorTiming timing)
        : sleepLock_(std::make_shared<LogindSleepLock>(context, changed, timing)),
          desktop_(std::make_shared<DesktopSessionInhibitor>(context, changed, timing)) {}

    void want(const std::optional<KeepAwake>& wanted) override {
        std::optional<KeepAwake> sent = wanted;
        // D-Bus carries only well-formed UTF-8 without NUL; every service keeps what it is
        // sent, and the same text is what a check after a restart looks for.
        if (sent) {
            // Cuts at the first NUL, so "a\0b" becomes "a"; without one, find() gives npos and the
            // whole text stays.
            sent->why = decodeUtf8(std::string_view(sent->why).substr(0, sent->why.find('\0')));
        }
        wanted_ = sent.has_value();
        sleepLock_->want(sent ? std::optional<std::string>(sent->why) : std::nullopt);
        desktop_->want(sent);
    }

    bool preventingSleep() const override {
        // A desktop that offers nothing does not count against the result, but one that offers an
        // inhibitor not yet held does.
        return wanted_ && sleepLock_->held() && (!desktop_->offered() || desktop_->held());
    }

    std::string pauseReason() const override {
        if (!wanted_ || preventingSleep()) {
            return "";
        }
        std::string reason = sleepLock_->problem();
        const std::string desktop = desktop_->problem();
        if (!desktop.empty()) {
            // The separator appears only when both parts have something to say, as in "logind is
            // not running; " followed by the desktop's text.
            reason += (reason.empty() ? "" : "; ") + desktop;
        }
        return reason;
    }

    bool settled() const override { return sleepLock_->settled() && desktop_->settled(); }

    bool sleepLockRefused() const override {
        return wanted_ && !sleepLock_->held() && sleepLock_->refused();
    }

private:
    bool wanted_ = false;
    // Shared, because the lock hands weak pointers to itself to its pending callbacks.
    std::shared_ptr<LogindSleepLock> sleepLock_;
    std::shared_ptr<DesktopSessionInhibitor> desktop_;
};

} // namespace

std::unique_ptr<SleepInhibitor> makeSystemSleepInhibitor(asio::io_context& context,
                                                         std::function<void()> changed,
                                                         InhibitorTiming timing) {
    return std::make_unique<SystemSleepInhibitor>(context, std::move(changed), timing);
}

} // namespace orvanta
