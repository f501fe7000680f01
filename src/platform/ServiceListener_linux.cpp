/*
 * Runs a packet socket on one thread with an event loop: each accepted descriptor becomes a
 * connection, which the delegate configures and which is then checked against its code requirement
 * before anything is read. A readable socket yields one decoded request, which goes to the
 * exported object; its reply is posted back to the loop, encoded, queued and sent. Connection
 * state is touched on that thread alone, so there are no locks. The loop's wait handlers hold
 * shared pointers to their connection, which keeps it alive until they have run, even after the
 * listener has forgotten it.
 */
#include "HelperPacket.h"
#include "PeerCodeIdentity.h"
#include "ServiceListener.h"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <cerrno>
#include <deque>
#include <fcntl.h>
#include <set>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace orvanta {
namespace {

// Takes the reason from errno, so call it right after the call that failed.
[[noreturn]] void fail(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

/// The directory must be one that only root can change, or someone else could swap the socket.
void prepareDirectory(const std::filesystem::path& directory) {
    struct stat status {};
    // lstat does not follow a symbolic link, so a link in place of the directory fails the S_ISDIR
    // test below even when it points to a directory.
    if (lstat(directory.c_str(), &status) != 0) {
        if (errno != ENOENT)
            fail("cannot examine " + directory.string());
        // EEXIST means that somebody else made it since the lstat; the second lstat then judges
        // whatever is there.
        if (mkdir(directory.c_str(), 0755) != 0 && errno != EEXIST)
            fail("cannot create " + directory.string());
        // mkdir's mode is narrowed by the umask: with 077, 0755 would become 0700 and other users
        // could not reach the socket.
        if (chmod(directory.c_str(), 0755) != 0)
            fail("cannot set the mode of " + directory.string());
        if (lstat(directory.c_str(), &status) != 0)
            fail("cannot examine " + directory.string());
    }
    // 022 covers the write bits of group and others: 0755 & 022 is 0 and passes, 0775 & 022 is 020
    // and is refused.
    if (!S_ISDIR(status.st_mode) || status.st_uid != 0 || (status.st_mode & 022) != 0)
        throw std::runtime_error(directory.string() +
                                 " is not a directory that only root can change");
}

/// Whether something still listens on the socket at `address`: only a socket nobody serves any
/// more may be replaced, or a second helper would cut the running one off from its clients.
bool served(const sockaddr_un& address) {
    // Non-blocking, so that a full backlog answers EAGAIN at once instead of holding up the start.
    int probe = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (probe < 0)
        fail("cannot create a socket");
    int result = connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    // A full backlog (EAGAIN) is a listener too busy to take us, not a stale socket.
    bool live = result == 0 || errno == EAGAIN;
    // The verdict is taken before this close, which may change errno.
    close(probe);
    return live;
}

// The kernel records these credentials when the peer connects, so they tell who opened the
// connection, not who may hold the descriptor now.
uid_t peerUserID(int fd) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        fail("cannot read the peer's credentials");
    return credentials.uid;
}

} // namespace

// Declared ahead because Impl keeps a set of pointers to it; the Impl members that use it are
// defined below the full class.
class SocketConnection;

class ServiceListener::Impl {
public:
    // Members are initialised in the order of their declaration, so directory_ must stay ahead of
    // path_, and context_ ahead of acceptor_ and retry_.
    Impl(std::filesystem::path directory, std::string_view serviceName,
         std::weak_ptr<ServiceListenerDelegate> delegate)
        : directory_(std::move(directory)), path_(directory_ / std::string(serviceName)),
          delegate_(std::move(delegate)), acceptor_(context_), retry_(context_) {}

    ~Impl();

    void resume();

private:
    void awaitConnections();
    void acceptReady();
    void admit(int fd);

    std::filesystem::path directory_;
    std::filesystem::path path_;
    std::weak_ptr<ServiceListenerDelegate> delegate_;
    asio::io_context context_;
    asio::posix::stream_descriptor acceptor_;
    asio::steady_timer retry_;
    // Changed on the listener's thread while it runs, and by the destructor only after that thread
    // is joined, so it needs no lock.
    std::set<std::shared_ptr<SocketConnection>> live_;
    std::thread thread_;
};

/// One accepted socket. Lives on the listener's thread; only the replies come from elsewhere,
/// and they are posted back here.
class SocketConnection : public ServiceConnection,
                         public std::enable_shared_from_this<SocketConnection> {
public:
    using Forget = std::function<void(const std::shared_ptr<SocketConnection>&)>;

    /// `forget` drops the listener's hold on the connection once it has ended.
    SocketConnection(asio::io_context& context, int fd, uid_t uid, Forget forget)
        : context_(context), forget_(std::move(forget)), socket_(context, fd), uid_(uid) {}

    uid_t effectiveUserID() const override { return uid_; }
    void setCodeRequirement(std::string requirement) override {
        requirement_ = std::move(requirement);
    }
    void setExportedObject(std::shared_ptr<ClosedLidHelperProtocol> object) override {
        exported_ = std::move(object);
    }
    void setInvalidationHandler(std::function<void()> handler) override {
        invalidation_ = std::move(handler);
    }
    void setInterruptionHandler(std::function<void()> handler) override {
        interruption_ = std::move(handler);
    }
    // Only notes the delegate's consent. Reading begins with start(), once the requirement has
    // been met too.
    void resume() override { resumed_ = true; }

    bool resumed() const { return resumed_; }

    /// Admission, decided once before any request is read: the peer's code identity must meet
    /// the requirement, and a requirement that is missing or cannot be parsed admits nobody.
    bool meetsRequirement() {
        if (!requirement_ || !exported_)
            return false;
        auto requirement = parseCodeRequirement(*requirement_);
        return requirement && satisfies(peerCodeIdentity(socket_.native_handle()), *requirement);
    }

    void start() { awaitRequests(); }

    /// Closes without any handler: the delegate did not accept the connection.
    void discard() {
        ended_ = true;
        asio::error_code ignored;
        socket_.close(ignored);
    }

    /// The end of the connection: closes it once and runs its end-of-connection handlers.
    void end(bool interrupted) {
        // Several paths can reach this, such as a failed read and a failed write, but the handlers
        // must run once. The flag is set before they run, so a nested call returns here.
        if (ended_)
            return;
        ended_ = true;
        asio::error_code ignored;
        socket_.close(ignored);
        exported_.reset();
        // forget_ erases the listener's pointer, which may be the last one; this copy keeps the
        // object alive until the function returns.
        auto self = shared_from_this();
        forget_(self);
        // Moved out so that whatever the handlers captured is freed when this returns, which also
        // breaks a cycle if they hold this connection.
        auto interruption = std::move(interruption_);
        auto invalidation = std::move(invalidation_);
        try {
            if (interrupted && interruption)
                interruption();
            if (invalidation)
                invalidation();
        } catch (...) {
        }
    }

private:
    // Counts requests still being worked on and replies not yet sent: 20 pending and 12 queued
    // make 32, and reading stops. A peer that sends but never reads is therefore bounded too.
    bool full() const {
        return pending_ + outbound_.size() >= ServiceListener::maximumPendingReplies;
    }

    void awaitRequests() {
        // Called after a request, after a reply and after a delayed write, so the flag keeps it to
        // one outstanding wait.
        if (ended_ || waitingToRead_)
            return;
        if (full())
            return; // sendReply resumes reading once replies have gone out
        waitingToRead_ = true;
        socket_.async_wait(asio::posix::stream_descriptor::wait_read,
                           [self = shared_from_this()](const asio::error_code& error) {
                               self->waitingToRead_ = false;
                               if (self->ended_)
                                   return;
                               if (error)
                                   return self->end(true);
                               self->readRequest();
                           });
    }

    void readRequest() {
        // A packet one byte over the largest still fits whole and is left to decodeRequest to
        // judge; a longer one sets MSG_TRUNC.
        std::uint8_t buffer[HelperPacket::largestRequest + 1];
        iovec vector{buffer, sizeof buffer};
        // No control buffer is given, so descriptors sent along are not received and show up as
        // MSG_CTRUNC.
        msghdr message{};
        message.msg_iov = &vector;
        message.msg_iovlen = 1;
        ssize_t size;
        do {
            size = recvmsg(socket_.native_handle(), &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
        } while (size < 0 && errno == EINTR);
        if (size < 0) {
            // Readiness can be reported with nothing left to read; that is no error, so wait
            // again.
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return awaitRequests();
            return end(true);
        }
        // Zero bytes is the peer hanging up, or an empty packet: either way the end. A packet
        // that did not fit, or that came with descriptors, is not one of ours.
        if (size == 0 || (message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0)
            return end(false);
        // SOCK_SEQPACKET keeps packet boundaries, so one recvmsg yields exactly one packet and
        // nothing has to be pieced together.
        auto request = HelperPacket::decodeRequest({buffer, static_cast<std::size_t>(size)});
        if (!request)
            return end(false);
        try {
            deliver(*request);
        } catch (...) {
            return end(false);
        }
        // One request per wakeup, then back to the loop, so that a busy peer cannot starve the
        // other connections.
        awaitRequests();
    }

    void deliver(const RequestPacket& request) {
        // Counted before the call, because the object may answer before it returns. If it throws,
        // the connection ends and the count no longer matters.
        ++pending_;
        if (const auto* renew = std::get_if<RenewPacket>(&request))
            exported_->renew(renew->onlyOnPower, renew->batteryLimit, renew->remainingSeconds,
                             replyTo(renew->call));
        else
            exported_->release(replyTo(std::get<ReleasePacket>(request).call));
    }

    // Makes the callback that carries a reply home. It captures the request's call number, which
    // ties the answer to its request, and only a weak pointer, so a late reply neither keeps an
    // ended connection alive nor touches a destroyed one.
    ClosedLidReply replyTo(std::uint32_t call) {
        return
            [weak = weak_from_this(), &context = context_, call](bool success, std::string word) {
                // Posted even when the object answers at once on the listener's own thread, so
                // sendReply never runs in the middle of deliver.
                asio::post(context, [weak, call, success, word = std::move(word)] {
                    if (auto self = weak.lock())
                        self->sendReply(ReplyPacket{call, success, word});
                });
            };
    }

    void sendReply(const ReplyPacket& reply) {
        // The count is unsigned; without this test a callback run twice for one request could wrap
        // it to a huge value, and full() would then stop all reading.
        if (pending_ > 0)
            --pending_;
        if (ended_)
            return;
        outbound_.push_back(HelperPacket::encodeReply(reply));
        flush();
        awaitRequests();
    }

    /// Sends what the socket takes now and waits for room for the rest, so a peer that does not
    /// read never holds anyone up.
    void flush() {
        // While a write wait is outstanding, new replies only join the queue, which keeps them in
        // order and avoids a second wait.
        while (!ended_ && !waitingToWrite_ && !outbound_.empty()) {
            const auto& packet = outbound_.front();
            // MSG_NOSIGNAL turns a vanished peer into an EPIPE error here instead of a SIGPIPE
            // that could end the process.
            ssize_t sent = send(socket_.native_handle(), packet.data(), packet.size(),
                                MSG_DONTWAIT | MSG_NOSIGNAL);
            if (sent < 0 && errno == EINTR)
                continue;
            if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                waitingToWrite_ = true;
                socket_.async_wait(asio::posix::stream_descriptor::wait_write,
                                   [self = shared_from_this()](const asio::error_code& error) {
                                       self->waitingToWrite_ = false;
                                       if (self->ended_)
                                           return;
                                       if (error)
                                           return self->end(true);
                                       self->flush();
                                       // The queue may have shrunk below the limit, so reading
                                       // that full() had stopped can go on.
                                       self->awaitRequests();
                                   });
                return;
            }
            if (sent < 0)
                return end(true);
            // A packet socket takes a packet whole or not at all, so there is no partly sent
            // remainder to keep. On EAGAIN the packet stays at the front for the next attempt.
            outbound_.pop_front();
        }
    }

    asio::io_context& context_;
    Forget forget_;
    asio::posix::stream_descriptor socket_;
    uid_t uid_;
    std::optional<std::string> requirement_;
    std::shared_ptr<ClosedLidHelperProtocol> exported_;
    std::function<void()> invalidation_;
    std::function<void()> interruption_;
    bool resumed_ = false;
    bool ended_ = false;
    bool waitingToRead_ = false;
    bool waitingToWrite_ = false;
    std::size_t pending_ = 0;
    std::deque<std::vector<std::uint8_t>> outbound_;
};

ServiceListener::Impl::~Impl() {
    // The order matters: stop the loop, join the thread, and only then touch live_. The
    // connections are discarded rather than ended, so no handler of the delegate runs during
    // destruction.
    context_.stop();
    if (thread_.joinable())
        thread_.join();
    for (const auto& connection : live_)
        connection->discard();
    live_.clear();
}

void ServiceListener::Impl::resume() {
    prepareDirectory(directory_);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Equality is refused as well, to leave room for the closing zero byte: Linux has 108 bytes in
    // sun_path, so 107 is the longest path that fits.
    if (path_.native().size() >= sizeof address.sun_path)
        throw std::runtime_error("socket path too long: " + path_.string());
    path_.native().copy(address.sun_path, sizeof address.sun_path - 1);

    struct stat status {};
    if (lstat(path_.c_str(), &status) == 0) {
        if (S_ISDIR(status.st_mode))
            throw std::runtime_error(path_.string() + " is a directory");
        // The probe runs only for sockets. One that is still served stops the start before
        // anything is removed.
        if (S_ISSOCK(status.st_mode) && served(address))
            throw std::runtime_error(path_.string() + " is served by another process");
        // bind fails with EADDRINUSE while anything exists at the path, so the old entry has to go
        // first.
        if (unlink(path_.c_str()) != 0)
            fail("cannot replace " + path_.string());
    }
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        fail("cannot create the service socket");
    // From here acceptor_ owns the descriptor, so the throws below need not close it.
    acceptor_.assign(fd);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        fail("cannot bind " + path_.string());
    // Any local user may connect; admission is decided per connection.
    if (chmod(path_.c_str(), 0666) != 0)
        fail("cannot set the mode of " + path_.string());
    // Until this call connection attempts are refused, so the mode is already in place when the
    // first client gets through.
    if (listen(fd, SOMAXCONN) != 0)
        fail("cannot listen on " + path_.string());

    // The first wait is set up before the thread exists, so acceptor_ is never used from two
    // threads at once.
    awaitConnections();
    thread_ = std::thread([this] {
        // The guard keeps run() from returning when the loop has nothing to do. An exception from
        // a handler leaves run() without stopping the context, so the loop enters it again; only
        // stop() in the destructor ends it.
        auto work = asio::make_work_guard(context_);
        while (!context_.stopped()) {
            try {
                context_.run();
            } catch (...) {
                // Every handler fails closed by itself; keep serving the others.
            }
        }
    });
}

void ServiceListener::Impl::awaitConnections() {
    // A bare `this` is enough, since the destructor joins the thread before any member goes away.
    acceptor_.async_wait(asio::posix::stream_descriptor::wait_read,
                         [this](const asio::error_code& error) {
                             if (error == asio::error::operation_aborted)
                                 return;
                             acceptReady();
                         });
}

void ServiceListener::Impl::acceptReady() {
    for (;;) {
        // Takes everything in the backlog until EAGAIN, and only then waits again. accept4 sets
        // both flags at once, so the descriptor is never briefly inheritable across exec.
        int fd = accept4(acceptor_.native_handle(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                break;
            // Out of descriptors or memory: the backlog stays readable, so pause instead of
            // spinning on it.
            retry_.expires_after(std::chrono::milliseconds(100));
            retry_.async_wait([this](const asio::error_code& error) {
                if (!error)
                    awaitConnections();
            });
            return;
        }
        // With 256 live connections the next one is accepted and closed: left in the backlog, it
        // would keep the socket readable and wake the loop over and over.
        if (live_.size() >= ServiceListener::maximumConnections) {
            close(fd);
            continue;
        }
        admit(fd);
    }
    awaitConnections();
}

void ServiceListener::Impl::admit(int fd) {
    std::shared_ptr<SocketConnection> connection;
    try {
        // Read before the connection takes the descriptor, so that a failure here closes it
        // exactly once.
        uid_t uid = peerUserID(fd);
        connection = std::make_shared<SocketConnection>(
            context_, fd, uid,
            [this](const std::shared_ptr<SocketConnection>& ended) { live_.erase(ended); });
    } catch (...) {
        close(fd);
        return;
    }
    bool accepted = false;
    try {
        // If the delegate is gone, accepted stays false and the connection is discarded.
        if (auto delegate = delegate_.lock())
            accepted = delegate->shouldAcceptNewConnection(*connection);
    } catch (...) {
        accepted = false;
    }
    // The delegate must both return true and have called resume(); one without the other counts as
    // a refusal, and no handler runs.
    if (!accepted || !connection->resumed())
        return connection->discard();
    // Inserted before the check, so that end() finds it to forget. From here the delegate has
    // accepted the connection, so a failed requirement runs its invalidation handler, though not
    // the interruption one.
    live_.insert(connection);
    if (!connection->meetsRequirement())
        return connection->end(false);
    connection->start();
}

ServiceListener::ServiceListener(std::filesystem::path directory, std::string_view serviceName,
                                 std::weak_ptr<ServiceListenerDelegate> delegate)
    : impl_(std::make_unique<Impl>(std::move(directory), serviceName, std::move(delegate))) {}

// Defined here because unique_ptr needs the complete Impl to destroy it, and the header only
// declares it.
ServiceListener::~ServiceListener() = default;

void ServiceListener::resume() {
    impl_->resume();
}

} // namespace orvanta
