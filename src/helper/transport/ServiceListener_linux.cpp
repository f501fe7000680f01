#include "ConnectionShares.h"
#include "ServiceListener.h"
#include "SocketConnection.h"
#include "platform/service/CodeRequirement.h"
#include "platform/service/PeerProcess.h"
#include "platform/service/ServiceSocket.h"
#include "platform/service/SocketPackets.h"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <cerrno>
#include <set>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace orvanta {
namespace {

/// Runs `context` on a thread until it is stopped.
std::thread runOnThread(asio::io_context& context) {
    return std::thread([&context] {
        auto work = asio::make_work_guard(context);
        while (!context.stopped()) {
            try {
                context.run();
            } catch (...) {
                // Every handler fails closed by itself; keep serving the others.
            }
        }
    });
}

} // namespace

class ServiceListener::Impl {
public:
    Impl(std::filesystem::path directory, std::string_view serviceName,
         std::weak_ptr<ServiceListenerDelegate> delegate, ConnectionLimits limits)
        : directory_(std::move(directory)), serviceName_(serviceName),
          delegate_(std::move(delegate)), acceptor_(serving_), retry_(serving_),
          shares_(limits.connections, limits.connectionsPerUser) {}

    ~Impl();

    void resume();

private:
    void awaitConnections();
    void acceptSome();
    void take(int fd);
    void judge(const std::shared_ptr<SocketConnection>& connection, CodeRequirement requirement);
    void forget(const std::shared_ptr<SocketConnection>& connection);

    std::filesystem::path directory_;
    std::string serviceName_;
    std::weak_ptr<ServiceListenerDelegate> delegate_;
    asio::io_context serving_;
    /// Reads the code identity of peers, which means reading files their peers chose.
    asio::io_context admission_;
    asio::posix::stream_descriptor acceptor_;
    asio::steady_timer retry_;
    ConnectionShares shares_;
    std::set<std::shared_ptr<SocketConnection>> live_;
    std::thread servingThread_;
    std::thread admissionThread_;
};

ServiceListener::Impl::~Impl() {
    admission_.stop();
    if (admissionThread_.joinable()) {
        admissionThread_.join();
    }
    serving_.stop();
    if (servingThread_.joinable()) {
        servingThread_.join();
    }
    for (const auto& connection : live_) {
        connection->discard();
    }
    live_.clear();
}

void ServiceListener::Impl::resume() {
    int fd = listenOnServiceSocket(directory_, serviceName_);
    try {
        acceptor_.assign(fd);
    } catch (...) {
        close(fd);
        throw;
    }
    awaitConnections();
    servingThread_ = runOnThread(serving_);
    admissionThread_ = runOnThread(admission_);
}

void ServiceListener::Impl::awaitConnections() {
    acceptor_.async_wait(asio::posix::stream_descriptor::wait_read,
                         [this](const asio::error_code& error) {
                             if (error == asio::error::operation_aborted) {
                                 return;
                             }
                             acceptSome();
                         });
}

void ServiceListener::Impl::acceptSome() {
    for (int turn = 0; turn < ServiceListener::acceptsPerTurn; ++turn) {
        int fd = accept4(acceptor_.native_handle(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            take(fd);
            continue;
        }
        if (errno == EINTR || errno == ECONNABORTED) {
            continue;
        }
        // Readiness is reported once per arrival, so wait only once the backlog is empty.
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return awaitConnections();
        }
        // Out of descriptors or memory: the backlog stays full, so pause instead of spinning
        // on it.
        retry_.expires_after(std::chrono::milliseconds(100));
        retry_.async_wait([this](const asio::error_code& error) {
            if (!error) {
                acceptSome();
            }
        });
        return;
    }
    // More may be waiting: they come after the connections being served have had their turn.
    asio::post(serving_, [this] { acceptSome(); });
}

void ServiceListener::Impl::take(int fd) {
    std::shared_ptr<SocketConnection> connection;
    try {
        // Read before the connection takes the descriptor, so that a failure here closes it
        // exactly once.
        uid_t uid = peerUserID(fd);
        if (!shares_.hasRoomFor(uid)) {
            close(fd);
            return;
        }
        connection = std::make_shared<SocketConnection>(
            serving_, fd, uid, ServiceListener::maximumPendingReplies,
            [this](const std::shared_ptr<SocketConnection>& ended) { forget(ended); });
    } catch (...) {
        close(fd);
        return;
    }
    bool accepted = false;
    try {
        if (auto delegate = delegate_.lock()) {
            accepted = delegate->shouldAcceptNewConnection(*connection);
        }
    } catch (...) {
        accepted = false;
    }
    if (!accepted || !connection->resumed()) {
        return connection->discard();
    }
    shares_.take(connection->effectiveUserID());
    live_.insert(connection);
    // A requirement that is missing or cannot be parsed admits nobody.
    std::optional<CodeRequirement> requirement;
    if (connection->codeRequirement()) {
        requirement = parseCodeRequirement(*connection->codeRequirement());
    }
    if (!requirement || !connection->exports()) {
        return connection->end(false);
    }
    judge(connection, std::move(*requirement));
}

/// Admission, decided once before any request is read: the peer's code identity must meet the
/// requirement. The connection keeps its descriptor open meanwhile, as nothing ends a
/// connection that is not yet reading or writing.
void ServiceListener::Impl::judge(const std::shared_ptr<SocketConnection>& connection,
                                  CodeRequirement requirement) {
    asio::post(admission_, [this, weak = std::weak_ptr<SocketConnection>(connection),
                            fd = connection->descriptor(), requirement = std::move(requirement)] {
        auto peer = std::make_shared<std::optional<PeerProcess>>(PeerProcess::of(fd));
        if (*peer && !satisfies((*peer)->codeIdentity(), requirement)) {
            peer->reset();
        }
        asio::post(serving_, [weak, peer] {
            auto judged = weak.lock();
            if (!judged) {
                return;
            }
            if (*peer) {
                judged->admitted(std::move(**peer));
            } else {
                judged->end(false);
            }
        });
    });
}

void ServiceListener::Impl::forget(const std::shared_ptr<SocketConnection>& connection) {
    if (live_.erase(connection) > 0) {
        shares_.giveBack(connection->effectiveUserID());
    }
}

ServiceListener::ServiceListener(std::filesystem::path directory, std::string_view serviceName,
                                 std::weak_ptr<ServiceListenerDelegate> delegate,
                                 ConnectionLimits limits)
    : impl_(
          std::make_unique<Impl>(std::move(directory), serviceName, std::move(delegate), limits)) {}

ServiceListener::~ServiceListener() = default;

void ServiceListener::resume() {
    impl_->resume();
}

} // namespace orvanta
