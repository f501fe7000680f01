/*
 * Checks on real sockets in a temporary folder whether someone listens at a Unix socket path and
 * whether a connection can be made there within a time limit. boundAt() makes the socket file and
 * fillQueue() uses up the listener's queue, which lets the tests put a path into the states they
 * expect answers for. The full queue needs the most care, since a busy listener must not be taken
 * for a dead one.
 */
#include "platform/base/LocalConnection.h"

#include "platform/base/FileDescriptor.h"
#include "platform/base/LocalSocketAddress.h"
#include "tests/support/TempDir.h"

#include <cerrno>
#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <sys/socket.h>
#include <vector>

namespace orvanta {
namespace {

using namespace std::chrono_literals;

// bind() creates the socket file, but connections are refused until the caller also listens. A
// failed bind gives an empty descriptor.
FileDescriptor boundAt(const sockaddr_un& address, int type) {
    FileDescriptor socket(::socket(AF_UNIX, type | SOCK_CLOEXEC, 0));
    if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        return FileDescriptor();
    }
    return socket;
}

/// Connects without waiting until the listener's queue takes no more; the connections made.
std::vector<FileDescriptor> fillQueue(const sockaddr_un& address, int type) {
    std::vector<FileDescriptor> queued;
    for (;;) {
        // Non-blocking, because a blocking connect() to a full queue would wait for room and the
        // loop would never end.
        FileDescriptor client(::socket(AF_UNIX, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (::connect(client.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) !=
            0) {
            return queued;
        }
        queued.push_back(std::move(client));
    }
}

TEST(SomeoneListens, OnlyASocketThatIsListenedOnIsServedAndAFullQueueStillIs) {
    enum class State { listening, queueFull, closed, boundOnly, missing };
    struct Case {
        State state;
        bool served;
        const char* shown;
    };
    const Case cases[] = {{State::listening, true, "listening"},
                          {State::queueFull, true, "listening with a full queue"},
                          {State::closed, false, "left behind by a listener that ended"},
                          {State::boundOnly, false, "bound but not listened on"},
                          {State::missing, false, "no socket at all"}};
    for (const int type : {SOCK_STREAM, SOCK_SEQPACKET}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.shown) + (type == SOCK_STREAM ? ", stream" : ", packets"));
            test::TempDir folder;
            const sockaddr_un address = localSocketAddress(folder.path() / "socket");
            FileDescriptor socket;
            if (c.state != State::missing) {
                socket = boundAt(address, type);
                ASSERT_GE(socket.get(), 0);
            }
            if (c.state == State::listening || c.state == State::queueFull ||
                c.state == State::closed) {
                // A backlog of 0 keeps the queue as short as it can be; Linux still lets one
                // connection wait in it.
                ASSERT_EQ(::listen(socket.get(), 0), 0);
            }
            std::vector<FileDescriptor> queued;
            if (c.state == State::queueFull) {
                queued = fillQueue(address, type);
                // EAGAIN is what tells a full queue from a connect() that failed for another
                // reason, such as a refusal.
                ASSERT_EQ(errno, EAGAIN);
            }
            if (c.state == State::closed) {
                // Closing does not remove the socket file, so the path stays with nobody behind
                // it.
                socket.reset();
            }
            EXPECT_EQ(someoneListens(address, type), c.served);
        }
    }
}

TEST(ConnectWithin, ConnectsOrReportsWhyNot) {
    test::TempDir folder;
    const sockaddr_un address = localSocketAddress(folder.path() / "socket");
    const FileDescriptor client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // Has to come before boundAt() creates the file: ENOENT is the answer for a path that does not
    // exist.
    EXPECT_EQ(connectWithin(client.get(), address, 100ms), ENOENT);

    const FileDescriptor listener = boundAt(address, SOCK_STREAM);
    ASSERT_EQ(::listen(listener.get(), 0), 0);
    std::vector<FileDescriptor> queued = fillQueue(address, SOCK_STREAM);
    // A full queue is waited on for the limit, then given up.
    const FileDescriptor late(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    EXPECT_EQ(connectWithin(late.get(), address, 50ms), EAGAIN);
    std::vector<FileDescriptor> accepted;
    for (std::size_t i = 0; i < queued.size(); ++i) {
        // Each accept frees a place in the queue. Taking as many as were queued empties it without
        // blocking on one accept more.
        accepted.emplace_back(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    }
    const FileDescriptor taken(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // With room in the queue the limit is just an upper bound; 0 stands for a connection made.
    EXPECT_EQ(connectWithin(taken.get(), address, 1000ms), 0);
}

} // namespace
} // namespace orvanta
