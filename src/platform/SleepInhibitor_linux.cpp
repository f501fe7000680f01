/*
 * Joins the two inhibitors behind one interface and lets only the sleep lock decide the outcome. A
 * hold returns that lock's refusal, if there is one, while the screen saver follows keepDisplayOn
 * either way and its failures stay silent.
 */
#include "LogindSleepLock_linux.h"
#include "ScreenSaverInhibition_linux.h"
#include "SleepInhibitor.h"

namespace orvanta {

namespace {

class SystemSleepInhibitor final : public SleepInhibitor {
public:
    // Both live in shared pointers; ScreenSaverInhibition needs that, since its weak_from_this()
    // yields nothing otherwise.
    SystemSleepInhibitor(asio::io_context& context, std::function<void()> lost)
        : sleepLock_(std::make_shared<LogindSleepLock>(context, std::move(lost))),
          screenSaver_(std::make_shared<ScreenSaverInhibition>(context)) {}

    ~SystemSleepInhibitor() override { release(); }

    std::optional<std::string> hold(const std::string& why, bool keepDisplayOn) override {
        // The sleep lock first: it is what the caller waits for.
        auto refusal = sleepLock_->hold(why);
        // Runs even when the sleep lock was refused, and switching keepDisplayOn off gives back an
        // earlier cookie.
        if (keepDisplayOn)
            screenSaver_->hold(why);
        else
            screenSaver_->release();
        return refusal;
    }

    void release() override {
        sleepLock_->release();
        screenSaver_->release();
    }

    bool sleepLockHeld() const override { return sleepLock_->held(); }

private:
    std::shared_ptr<LogindSleepLock> sleepLock_;
    std::shared_ptr<ScreenSaverInhibition> screenSaver_;
};

} // namespace

std::unique_ptr<SleepInhibitor> makeSystemSleepInhibitor(asio::io_context& context,
                                                         std::function<void()> lost) {
    return std::make_unique<SystemSleepInhibitor>(context, std::move(lost));
}

} // namespace orvanta
