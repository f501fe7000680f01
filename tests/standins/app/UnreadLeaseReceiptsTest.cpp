/*
 * Checks which leases are handed back when a requester ends before its receipt is known to be
 * read. Each watch ties a request identifier and its leases to a process descriptor; the callback
 * gets the leases once that descriptor becomes readable, unless receiptRead() or clear() came
 * first.
 */
#include "standins/app/UnreadLeaseReceipts.h"

#include <asio/io_context.hpp>
#include <chrono>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace orvanta::test {
namespace {

using namespace std::chrono_literals;

/// A requester whose end the test decides: a pipe's read end stands in for its process
/// descriptor, readable once the write end is closed.
struct EndingRequester {
    EndingRequester() { EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0); }
    ~EndingRequester() {
        // An end already closed by end() is -1 and is skipped, so no descriptor is closed twice.
        for (const int end : ends) {
            if (end >= 0) {
                ::close(end);
            }
        }
    }
    EndingRequester(const EndingRequester&) = delete;
    EndingRequester& operator=(const EndingRequester&) = delete;

    // Hands over a duplicate, so the watch owns its own descriptor and this object still closes
    // the original. Every requester made here has pid 100, so the watches have to be told apart by
    // request identifier.
    RequesterProcess process() const { return {100, FileDescriptor(::dup(ends[0]))}; }
    void end() { ::close(std::exchange(ends[1], -1)); }

    int ends[2] = {-1, -1};
};

TEST(UnreadLeaseReceipts, GivesBackOnlyTheLeasesOfARequesterThatEndedWithoutReading) {
    asio::io_context context;
    std::vector<std::vector<std::string>> abandoned;
    UnreadLeaseReceipts unread(context, [&](const auto& ids) { abandoned.push_back(ids); });

    EndingRequester reading;
    EndingRequester givingUp;
    EndingRequester unwatched;
    unread.watch("R-READ", {"LEASE-A"}, reading.process());
    unread.watch("R-GAVE-UP", {"LEASE-B"}, givingUp.process());
    // Without a descriptor its end cannot be seen, so LEASE-C must never be reported.
    unread.watch("R-UNWATCHED", {"LEASE-C"}, RequesterProcess{102});
    unread.watch("R-NO-LEASE", {}, unwatched.process());

    // The word comes before the requester ends; its later end must then report nothing.
    unread.receiptRead("R-READ");
    reading.end();
    givingUp.end();
    unwatched.end();
    context.run_for(200ms);
    EXPECT_EQ(abandoned, std::vector<std::vector<std::string>>{{"LEASE-B"}});

    abandoned.clear();
    EndingRequester cleared;
    unread.watch("R-CLEARED", {"LEASE-D"}, cleared.process());
    unread.clear();
    cleared.end();
    // The first run may have stopped the context by running out of work, and a stopped context
    // runs no handlers until restarted; the check below would then pass without testing anything.
    context.restart();
    context.run_for(100ms);
    EXPECT_TRUE(abandoned.empty()) << "a stopped app gives nothing back";
}

} // namespace
} // namespace orvanta::test
