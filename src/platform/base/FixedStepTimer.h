#pragma once

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace orvanta {

/// A repeating timer on an event loop that ticks at fixed steps from its first deadline, so
/// that a late turn of the loop, or a long tick, moves no later step.
class FixedStepTimer {
public:
    using Clock = std::chrono::steady_clock;

    /// What becomes of the steps that went by while a tick was late or long.
    enum class MissedSteps {
        /// They fold into one tick at once; the steps then go on from the first deadline.
        foldIntoOne,
        /// They are skipped: the next tick is at the next step still to come.
        skipped,
    };

    FixedStepTimer(asio::io_context& context, Clock::duration step, MissedSteps missed);
    FixedStepTimer(const FixedStepTimer&) = delete;
    FixedStepTimer& operator=(const FixedStepTimer&) = delete;

    /// Calls `tick` on the loop at `first` and at every step after it, until stop(). Starting
    /// again replaces the earlier run: none of its ticks comes any more, even one already due.
    void start(Clock::time_point first, std::function<void()> tick);
    /// No more ticks, even one already due. A tick may stop or start its own timer.
    void stop();

private:
    void arm(Clock::time_point deadline);

    asio::steady_timer timer_;
    Clock::duration step_;
    MissedSteps missed_;
    std::function<void()> tick_;
    /// Counts runs, so that a completion of an earlier run, or one that comes after this
    /// object has gone (it holds the count only weakly), does nothing.
    std::shared_ptr<std::uint64_t> run_ = std::make_shared<std::uint64_t>(0);
};

/// The deadline that follows a tick due at `previous`, as seen at `now`.
FixedStepTimer::Clock::time_point nextStep(FixedStepTimer::Clock::time_point previous,
                                           FixedStepTimer::Clock::duration step,
                                           FixedStepTimer::Clock::time_point now,
                                           FixedStepTimer::MissedSteps missed);

} // namespace orvanta
