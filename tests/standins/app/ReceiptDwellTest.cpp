#include "standins/app/ReceiptDwell.h"

#include <asio/io_context.hpp>
#include <chrono>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

namespace orvanta::test {
namespace {

using namespace std::chrono_literals;

/// A requester that can be made to end: the read end of a pipe stands in for its process
/// descriptor, and closing the write end makes it readable, as a pidfd is once its process
/// has ended.
struct FakeRequester {
    explicit FakeRequester(pid_t pid) : pid(pid) { EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0); }
    ~FakeRequester() {
        if (ends[1] >= 0) {
            ::close(ends[1]);
        }
    }
    FakeRequester(const FakeRequester&) = delete;
    FakeRequester& operator=(const FakeRequester&) = delete;

    /// The requester for ReceiptDwell::begin, which takes the read end.
    RequesterProcess handedOver() { return {pid, FileDescriptor(std::exchange(ends[0], -1))}; }
    void end() { ::close(std::exchange(ends[1], -1)); }

    pid_t pid;
    int ends[2] = {-1, -1};
};

TEST(ReceiptDwell, AWaitLeftOverFromTheLastReceiptDoesNotEndTheNextOnesDwell) {
    asio::io_context context;
    constexpr auto longest = 300ms;
    ReceiptDwell dwell(context, longest);
    FakeRequester first(100);
    FakeRequester second(200);
    int overs = 0;
    dwell.onOver([&] {
        // As the app does: the dwell is over, so the next receipt goes out and dwells.
        if (++overs == 1) {
            dwell.begin(second.handedOver());
        }
    });
    const auto begun = std::chrono::steady_clock::now();
    dwell.begin(first.handedOver());
    first.end();
    // Both waits of the first dwell are then done before the loop looks, so the one that comes
    // second is handled after the next dwell has begun; that dwell's own time is still to run.
    std::this_thread::sleep_until(begun + longest);
    context.poll();
    EXPECT_EQ(overs, 1) << "the first dwell's other wait ended the second dwell";
    EXPECT_TRUE(dwell.holdsFor(RequesterProcess{300}));
}

TEST(ReceiptDwell, EndsWhenItsRequesterEndsOrAsksAgainOrAfterTheLongestWhile) {
    asio::io_context context;
    ReceiptDwell dwell(context, 1h);
    int overs = 0;
    dwell.onOver([&] { ++overs; });

    FakeRequester ending(100);
    dwell.begin(ending.handedOver());
    context.poll();
    EXPECT_TRUE(dwell.holdsFor(RequesterProcess{300})) << "another requester waits";
    ending.end();
    context.run_for(5s);
    EXPECT_EQ(overs, 1);
    EXPECT_FALSE(dwell.holdsFor(RequesterProcess{300}));

    FakeRequester asking(101);
    dwell.begin(asking.handedOver());
    EXPECT_FALSE(dwell.holdsFor(RequesterProcess{101})) << "it is done waiting";
    EXPECT_FALSE(dwell.holdsFor(RequesterProcess{300}));
    context.restart();
    context.poll();
    EXPECT_EQ(overs, 1) << "a dwell ended by a request is taken up by that request";

    // Two requesters whose processes are unknown are not one requester asking again.
    FakeRequester unknown(0);
    dwell.begin(unknown.handedOver());
    EXPECT_TRUE(dwell.holdsFor(RequesterProcess{0})) << "an unknown requester ended another's";
    dwell.end();

    asio::io_context timed;
    ReceiptDwell shortDwell(timed, 1ms);
    int timedOvers = 0;
    shortDwell.onOver([&] { ++timedOvers; });
    shortDwell.begin(RequesterProcess{102});
    timed.run_for(5s);
    EXPECT_EQ(timedOvers, 1);
    EXPECT_FALSE(shortDwell.holdsFor(RequesterProcess{300}));
}

TEST(ReceiptDwell, ARequesterWhoseEndCannotBeWatchedHoldsTheOthersForTheShorterWhile) {
    asio::io_context context;
    ReceiptDwell dwell(context, 1h, 1ms);
    int overs = 0;
    dwell.onOver([&] { ++overs; });
    FakeRequester watched(100);
    dwell.begin(watched.handedOver());
    context.run_for(50ms);
    EXPECT_EQ(overs, 0) << "a requester that can end the dwell keeps it for the longer while";
    EXPECT_TRUE(dwell.holdsFor(RequesterProcess{300}));

    dwell.begin(RequesterProcess{101});
    context.restart();
    context.run_for(5s);
    EXPECT_EQ(overs, 1);
    EXPECT_FALSE(dwell.holdsFor(RequesterProcess{300}));
}

TEST(ReceiptDwell, EndsOnceItsRequesterSaysItReadTheReceipt) {
    asio::io_context context;
    ReceiptDwell dwell(context, 1h);
    int overs = 0;
    dwell.onOver([&] { ++overs; });
    FakeRequester staying(100);
    dwell.begin(staying.handedOver(), "REQUEST-1");
    dwell.receiptRead("REQUEST-0");
    EXPECT_TRUE(dwell.holdsFor(RequesterProcess{300})) << "the word for another receipt";
    EXPECT_EQ(overs, 0);
    dwell.receiptRead("REQUEST-1");
    EXPECT_EQ(overs, 1) << "the waiting requests are offered again at once";
    EXPECT_FALSE(dwell.holdsFor(RequesterProcess{300}));
    dwell.receiptRead("REQUEST-1");
    EXPECT_EQ(overs, 1) << "a repeated word ends nothing";
}

} // namespace
} // namespace orvanta::test
