/*
 * Ticks at fixed steps through one asio timer that is armed again after each tick. Every wait
 * remembers the run count it was armed under, and both start and stop raise that count, so a
 * completion left over from an earlier run finds a mismatch and does nothing.
 */
#include "FixedStepTimer.h"

#include <utility>

namespace orvanta {

FixedStepTimer::FixedStepTimer(asio::io_context& context, Clock::duration step, MissedSteps missed)
    : timer_(context), step_(step), missed_(missed) {}

void FixedStepTimer::start(Clock::time_point first, std::function<void()> tick) {
    stop();
    tick_ = std::move(tick);
    arm(first);
}

void FixedStepTimer::stop() {
    // Cancelling cannot recall a completion already queued as a success; the raised count is what
    // turns that one away.
    ++*run_;
    timer_.cancel();
}

void FixedStepTimer::arm(Clock::time_point deadline) {
    timer_.expires_at(deadline);
    timer_.async_wait([this, alive = std::weak_ptr<std::uint64_t>(run_),
                       run = *run_](const asio::error_code& error) {
        const auto current = [&] {
            const auto count = alive.lock();
            return count && *count == run;
        };
        if (error || !current()) {
            return;
        }
        // A copy: the tick may start its own timer again, which replaces tick_.
        const auto tick = tick_;
        tick();
        if (!current()) {
            return; // stopped, started again or gone during the tick
        }
        arm(nextStep(timer_.expiry(), step_, Clock::now(), missed_));
    });
}

FixedStepTimer::Clock::time_point nextStep(FixedStepTimer::Clock::time_point previous,
                                           FixedStepTimer::Clock::duration step,
                                           FixedStepTimer::Clock::time_point now,
                                           FixedStepTimer::MissedSteps missed) {
    const auto next = previous + step;
    if (next > now) {
        return next;
    }
    // Whole steps missed since `next`. With step 10, previous 0 and now 35, `next` is 10 and
    // `behind` is 2: folding gives 30, which is already due and fires at once, while skipping
    // gives 40. The step must not be zero.
    const auto behind = (now - next) / step;
    return missed == FixedStepTimer::MissedSteps::foldIntoOne ? next + behind * step
                                                              : next + (behind + 1) * step;
}

} // namespace orvanta
