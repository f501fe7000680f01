/*
 * Checks how a late tick picks its next deadline, first as plain arithmetic through nextStep() and
 * then on a running io_context, where a tick starts its own timer again.
 */
#include "platform/base/FixedStepTimer.h"

#include "tests/support/RunLoopUntil.h"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

using namespace std::chrono_literals;
using Missed = FixedStepTimer::MissedSteps;

TEST(FixedStepTimer, TheNextStepStaysOnTheStepsFromTheFirstDeadline) {
    const FixedStepTimer::Clock::time_point due{100s};
    const struct {
        std::chrono::milliseconds lateBy;
        Missed missed;
        std::chrono::milliseconds nextAfterDue;
    } cases[] = {
        {0ms, Missed::foldIntoOne, 2000ms},    {0ms, Missed::skipped, 2000ms},
        {1500ms, Missed::foldIntoOne, 2000ms}, {1500ms, Missed::skipped, 2000ms},
        {2000ms, Missed::foldIntoOne, 2000ms}, {2000ms, Missed::skipped, 4000ms},
        {3500ms, Missed::foldIntoOne, 2000ms}, {3500ms, Missed::skipped, 4000ms},
        {7100ms, Missed::foldIntoOne, 6000ms}, {7100ms, Missed::skipped, 8000ms},
    };
    // Deadlines stay at 100 s plus multiples of 2 s, whatever the delay. At 3500 ms late, folding
    // gives 102 s, which has already passed, and skipping gives 104 s, the first one still ahead.
    // At exactly 2000 ms late, folding gives the present moment while skipping moves on to 104 s.
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.lateBy.count());
        SCOPED_TRACE(testCase.missed == Missed::skipped ? "skipped" : "fold into one");
        EXPECT_EQ(nextStep(due, 2s, due + testCase.lateBy, testCase.missed),
                  due + testCase.nextAfterDue);
    }
}

TEST(FixedStepTimer, ATickThatStartsItsTimerAgainEndsTheEarlierRun) {
    asio::io_context context;
    FixedStepTimer timer(context, 1ms, Missed::skipped);
    int earlier = 0;
    int later = 0;
    timer.start(FixedStepTimer::Clock::now(), [&] {
        ++earlier;
        timer.start(FixedStepTimer::Clock::now() + 1h, [&] { ++later; });
    });
    ASSERT_TRUE(test::runLoopUntil(context, [&] { return earlier > 0; }));
    // Time for about twenty steps, so an earlier run that survived would tick again; the later run
    // is an hour away.
    context.run_for(20ms);
    EXPECT_EQ(earlier, 1);
    EXPECT_EQ(later, 0);
}

} // namespace
} // namespace orvanta
