/*
 * Connects to a ServiceListener over its Unix socket as a client program would, and checks who is
 * admitted, who is closed and when a place becomes free again. The fixture owns the folder, the
 * listener and the client descriptors; a test sets the delegate's switches, connects, and reads
 * the result as a word such as "active" or "closed". The delegate runs on the listener's thread,
 * so its settings are changed before the connection they are meant for. Without root the tests are
 * skipped.
 */
#include "helper/transport/ServiceListener.h"

#include "platform/base/LocalSocketAddress.h"
#include "protocol/HelperPacket.h"
#include "tests/support/Eventually.h"
#include "tests/support/TempDir.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace orvanta::test {
namespace {

using namespace std::chrono_literals;

// The identity that TestIdentity.cpp gives this test program.
const std::string ownRequirement = "anchor apple generic and identifier "
                                   "\"org.orvanta.tests.helper-service\" and certificate "
                                   "leaf[subject.OU] = \"TESTTEAM01\"";

/// Answers every renewal "active" and every release "ready" at once, counting them.
class AnsweringService : public ClosedLidHelperProtocol {
public:
    explicit AnsweringService(std::atomic<int>& calls) : calls_(calls) {}
    void renew(bool, std::int64_t, double, ClosedLidReply reply) override {
        // Counted before the reply goes out, so a client that has read its answer can rely on the
        // count including it.
        ++calls_;
        reply(true, "active");
    }
    void release(ClosedLidReply reply) override {
        ++calls_;
        reply(true, "ready");
    }

private:
    // Belongs to the delegate: each exported service is a new object, and all of them add to this
    // one count.
    std::atomic<int>& calls_;
};

/// A substitute for the helper's delegate that configures each connection as told.
class SubstituteDelegate : public ServiceListenerDelegate {
public:
    // nullopt means that setCodeRequirement is not called at all, a different case from passing
    // text that admits nobody.
    std::optional<std::string> requirement = ownRequirement;
    bool exports = true;
    bool resumes = true;
    bool accepts = true;
    bool throws = false;
    // Atomic, like endings, because the listener's side raises it while the test thread reads and
    // resets it.
    std::atomic<int> calls{0};
    std::atomic<int> endings{0};
    /// Called first for each connection, on the listener's serving thread.
    std::function<void()> beforeAccepting;

    bool shouldAcceptNewConnection(ServiceConnection& connection) override {
        if (beforeAccepting) {
            beforeAccepting();
        }
        if (requirement) {
            connection.setCodeRequirement(*requirement);
        }
        if (exports) {
            connection.setExportedObject(std::make_shared<AnsweringService>(calls));
        }
        // Set before resume, so that no ending can come while there is no handler for it.
        connection.setInvalidationHandler([this] { ++endings; });
        if (resumes) {
            connection.resume();
        }
        // Thrown only after the steps above, so the listener is left with a connection that may
        // already be resumed.
        if (throws) {
            throw std::runtime_error("refused by throwing");
        }
        return accepts;
    }
};

class ServiceListenerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The listener trusts only a folder that root owns.
        if (geteuid() != 0) {
            GTEST_SKIP() << "needs root: the service folder must be owned by root";
        }
        // Other users' programs connect too.
        std::filesystem::permissions(folder.path(), std::filesystem::perms(0755));
    }

    // The limits give the total first and one user's share second: {8, 2} allows eight
    // connections, at most two of them from the same user.
    void listen(ConnectionLimits limits = {}) {
        listener = std::make_unique<ServiceListener>(folder.path(), "service", delegate, limits);
        listener->resume();
    }

    // Returns once the connection waits in the backlog, before the listener has decided on it, so
    // a connection about to be refused connects too. The descriptor is kept in fds and stays open
    // until TearDown unless a test closes it, which keeps its place taken.
    int connectToService() const {
        int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        const sockaddr_un address = localSocketAddress(folder.path() / "service");
        EXPECT_EQ(connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        fds.push_back(fd);
        return fd;
    }

    /// The reply word of a renewal, "closed" when the listener closed the connection.
    static std::string renew(int fd) {
        auto packet = HelperPacket::encodeRequest(RenewPacket{7, false, 0, 10});
        // MSG_NOSIGNAL turns a write to a closed connection into an error; without it SIGPIPE
        // would end the test program.
        if (send(fd, packet.data(), packet.size(), MSG_NOSIGNAL) < 0) {
            return "closed";
        }
        return answer(fd, 5s);
    }

    // poll also wakes when the other end closes, and recv then gives 0 or an error. That tells
    // "closed" apart from "no answer", the result for a connection that stays open and silent for
    // the whole timeout.
    static std::string answer(int fd, std::chrono::milliseconds timeout) {
        pollfd ready{fd, POLLIN, 0};
        if (poll(&ready, 1, static_cast<int>(timeout.count())) != 1) {
            return "no answer";
        }
        std::uint8_t buffer[HelperPacket::largestReply];
        // A seqpacket socket keeps packet boundaries, so one recv takes one whole reply.
        ssize_t size = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (size <= 0) {
            return "closed";
        }
        auto reply = HelperPacket::decodeReply({buffer, static_cast<std::size_t>(size)});
        return reply ? reply->word : "malformed";
    }

    /// Whether the listener closes `fd` without being sent anything.
    static bool closedUnasked(int fd) { return answer(fd, 5s) == "closed"; }

    void TearDown() override {
        listener.reset();
        for (int fd : fds) {
            close(fd);
        }
    }

    TempDir folder;
    std::shared_ptr<SubstituteDelegate> delegate = std::make_shared<SubstituteDelegate>();
    std::unique_ptr<ServiceListener> listener;
    mutable std::vector<int> fds;
};

TEST_F(ServiceListenerTest, WithTheLimitsWorthOfConnectionsTheNextIsClosedAndTheLastStillServed) {
    struct Case {
        const char* name;
        ConnectionLimits limits;
        std::size_t binding;
    };
    // The smaller limit binds: {3, 5} runs out in total, {5, 3} in the one user's share, and in
    // both the fourth connection is one too many.
    const Case cases[] = {
        {"all connections", {3, 5}, 3},
        {"one user's share", {5, 3}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        listen(c.limits);
        std::vector<int> held;
        for (std::size_t i = 0; i < c.binding; ++i) {
            held.push_back(connectToService());
            // The answer proves that this connection has been admitted and holds its place before
            // the next one is made.
            ASSERT_EQ(renew(held.back()), "active");
        }
        EXPECT_TRUE(closedUnasked(connectToService()));
        EXPECT_EQ(renew(held.back()), "active");
        // A connection that ends gives its place back.
        close(held.front());
        // Taken off the list so that TearDown does not close a number that a later connection may
        // have been given.
        fds.erase(std::find(fds.begin(), fds.end(), held.front()));
        bool servedAgain = false;
        // The listener learns of the closing in its own time, so the first tries may still be
        // refused; each try is a new connection.
        for (int attempt = 0; attempt < 100 && !servedAgain; ++attempt) {
            servedAgain = renew(connectToService()) == "active";
        }
        EXPECT_TRUE(servedAgain);
        listener.reset();
    }
}

TEST_F(ServiceListenerTest, ABurstLargerThanOneTurnOfAcceptsIsAdmittedWhole) {
    // The first connection holds the serving thread until the whole burst waits in the
    // backlog: after that no arrival tells the listener of the connections still waiting.
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> taken{0};
    // The future is shared and captured by copy because std::function needs a callable that can be
    // copied.
    delegate->beforeAccepting = [&entered, &taken, released]() {
        // Only the first call sees 0 and waits; the later ones just count.
        if (taken++ == 0) {
            entered.set_value();
            released.wait();
        }
    };
    listen();
    std::vector<int> burst{connectToService()};
    ASSERT_EQ(entered.get_future().wait_for(10s), std::future_status::ready);
    // The serving thread is held, so none of these is accepted yet and the backlog has to hold
    // them all. With the first connection the burst is 3 * acceptsPerTurn + 1, one more than three
    // full turns can take.
    for (int i = 0; i < 3 * ServiceListener::acceptsPerTurn; ++i) {
        burst.push_back(connectToService());
    }
    release.set_value();

    // The whole burst is taken, with nothing more arriving, and then each is served.
    const int whole = static_cast<int>(burst.size());
    EXPECT_TRUE(test::eventually([&] { return taken >= whole; }));
    // Exactly the burst: no connection may be offered to the delegate twice.
    EXPECT_EQ(taken, whole);
    for (std::size_t i = 0; i < burst.size(); ++i) {
        ASSERT_EQ(renew(burst[i]), "active") << "connection " << i << " of the burst";
    }
}

TEST_F(ServiceListenerTest, OneUserWithItsShareFullLeavesRoomForAnother) {
    listen({8, 2});
    int first = connectToService();
    int second = connectToService();
    ASSERT_EQ(renew(first), "active");
    ASSERT_EQ(renew(second), "active");
    // Only two of the eight places are taken, so the user's share is what refuses this one.
    EXPECT_TRUE(closedUnasked(connectToService()));

    pid_t child = fork();
    ASSERT_GE(child, 0);
    // The group changes first, since a process that has given up root's user id may no longer
    // change it. Leaving through _exit keeps the child from running TearDown and the remaining
    // tests on its copy. Status 2 means that the ids could not be changed, 1 that the renewal was
    // not answered "active".
    if (child == 0) {
        // The same program under another user id: a party of its own.
        if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) {
            _exit(2);
        }
        _exit(renew(connectToService()) == "active" ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(ServiceListenerTest, ARequirementThatCannotBeMetOrParsedAdmitsNobody) {
    struct Case {
        const char* name;
        std::optional<std::string> requirement;
        bool exports;
        bool served;
    };
    const Case cases[] = {
        {"its own identity", ownRequirement, true, true},
        {"no requirement", std::nullopt, true, false},
        {"a requirement that cannot be parsed", "anchor apple generic", true, false},
        {"an empty requirement", "", true, false},
        {"another program's identity",
         "anchor apple generic and identifier \"com.kestrova.orvanta\" and certificate "
         "leaf[subject.OU] = \"KESTROVA42\"",
         true, false},
        {"nothing to deliver to", ownRequirement, false, false},
    };
    listen();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        delegate->requirement = c.requirement;
        delegate->exports = c.exports;
        delegate->calls = 0;
        // The served connection stays open until TearDown, so its ending cannot add to the count
        // of a later case.
        delegate->endings = 0;
        int fd = connectToService();
        EXPECT_EQ(renew(fd), c.served ? "active" : "closed");
        // A refused client may already have sent its renewal; a count of 0 shows that it never
        // reached the service.
        EXPECT_EQ(delegate->calls, c.served ? 1 : 0);
        // A connection that was accepted but never admitted still ends like any other.
        if (!c.served) {
            EXPECT_TRUE(test::eventually([&] { return delegate->endings != 0; }, 1s));
            // The wait stops at the first ending, so this checks that there was no second one.
            EXPECT_EQ(delegate->endings, 1);
        }
    }
}

TEST_F(ServiceListenerTest, AConnectionTheDelegateDidNotAcceptAndResumeIsDiscarded) {
    struct Case {
        const char* name;
        bool accepts;
        bool resumes;
        bool throws;
    };
    const Case cases[] = {
        {"accepted without resuming", true, false, false},
        {"resumed but refused", false, true, false},
        {"resumed, then the delegate threw", true, true, true},
    };
    listen();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        delegate->accepts = c.accepts;
        delegate->resumes = c.resumes;
        delegate->throws = c.throws;
        delegate->calls = 0;
        delegate->endings = 0;
        EXPECT_TRUE(closedUnasked(connectToService()));
        EXPECT_EQ(delegate->calls, 0);
        EXPECT_EQ(delegate->endings, 0); // no handler runs for a connection never taken
    }
    // The same listener must still serve a good connection, which shows that neither a refusal nor
    // the exception ended its serving.
    delegate->accepts = true;
    delegate->resumes = true;
    delegate->throws = false;
    EXPECT_EQ(renew(connectToService()), "active");
}

} // namespace
} // namespace orvanta::test
