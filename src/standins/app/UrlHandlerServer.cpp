/*
 * Takes connections through reading, queueing and answering on one event loop. acceptNext() lets
 * one in, startConnection() notes its requester and starts its deadline, and readUrl() reads a
 * four-byte length and then the URL. A whole URL joins waiting_, from which serveWaiting() feeds
 * the handler, while connections_ keeps the open connections and finish() removes them and makes
 * room for the next accept. serve() must come first, as it stores the handler; once close() has
 * run, nothing more is accepted or served.
 */
#include "UrlHandlerServer.h"

#include "AppLog.h"
#include "platform/base/LittleEndian.h"
#include "platform/urlhandler/UrlHandlerChannel.h"

#include <algorithm>
#include <array>
#include <asio/read.hpp>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <system_error>
#include <utility>

namespace orvanta {

namespace {

using namespace std::chrono_literals;

constexpr auto acceptRetryPause = 100ms;
constexpr std::size_t frameHeaderSize = 4;

/// A descriptor of the listening socket for the event loop, which closes what it owns while
/// the listener keeps its own until it has removed the path.
int loopDescriptor(int listening) {
    const int descriptor = ::fcntl(listening, F_DUPFD_CLOEXEC, 0);
    if (descriptor < 0) {
        throw std::system_error(errno, std::generic_category(), "cannot serve the socket");
    }
    return descriptor;
}

} // namespace

// Shared by the lists and the pending reads, so a read that completes after the connection has
// left the lists still finds its buffers.
struct UrlHandlerServer::Connection {
    explicit Connection(asio::local::stream_protocol::socket connected)
        : socket(std::move(connected)), deadline(socket.get_executor()) {}

    asio::local::stream_protocol::socket socket;
    asio::steady_timer deadline;
    std::array<std::uint8_t, frameHeaderSize> header{};
    std::string url;
    RequesterProcess requester;
};

// listener_ is declared before acceptor_, which duplicates its descriptor. Destruction runs the
// other way: the acceptor closes first, then the listener removes the path.
UrlHandlerServer::UrlHandlerServer(asio::io_context& context, const std::filesystem::path& socket,
                                   std::chrono::milliseconds timeLimit)
    : listener_(socket),
      acceptor_(context, asio::local::stream_protocol(), loopDescriptor(listener_.descriptor())),
      acceptRetry_(context), timeLimit_(timeLimit) {
    acceptor_.non_blocking(true);
}

UrlHandlerServer::~UrlHandlerServer() = default;

void UrlHandlerServer::serve(UrlHandler handler) {
    handler_ = std::move(handler);
    listener_.announce();
    acceptNext();
}

void UrlHandlerServer::resume() {
    serveWaiting();
}

void UrlHandlerServer::close() {
    // Set first, so that completions still queued can neither accept nor serve. Their finish()
    // finds connections_ empty and does nothing.
    closed_ = true;
    asio::error_code ignored;
    acceptor_.close(ignored);
    for (const auto& connection : connections_) {
        connection->socket.close(ignored);
        connection->deadline.cancel();
    }
    connections_.clear();
    waiting_.clear();
    acceptRetry_.cancel();
}

void UrlHandlerServer::acceptNext() {
    // Waiting URLs are subtracted: with 40 connections held and 10 of them waiting, 30 are being
    // read, so another may come in. At 256 held none may, however many wait.
    if (closed_ || accepting_ || connections_.size() - waiting_.size() >= maximumConnections ||
        connections_.size() >= maximumHeldConnections) {
        // A full house leaves further connections in the listening queue, in their order,
        // until one of these is done with.
        return;
    }
    // Several paths call acceptNext(); this flag keeps them from starting a second accept beside a
    // pending one.
    accepting_ = true;
    acceptor_.async_accept(
        [this](const asio::error_code& error, asio::local::stream_protocol::socket socket) {
            // The accept is aborted when the acceptor is closed or destroyed, so no member is
            // touched here: the server may be gone.
            if (error == asio::error::operation_aborted) {
                return;
            }
            accepting_ = false;
            if (error) {
                // Out of descriptors, say: try again shortly instead of spinning.
                acceptRetry_.expires_after(acceptRetryPause);
                // accepting_ is false during the pause, so a finish() may start an accept sooner;
                // this call then returns if that one is still pending.
                acceptRetry_.async_wait([this](const asio::error_code& cancelled) {
                    if (!cancelled) {
                        acceptNext();
                    }
                });
                return;
            }
            startConnection(std::move(socket));
            acceptNext();
        });
}

void UrlHandlerServer::startConnection(asio::local::stream_protocol::socket socket) {
    auto connection = std::make_shared<Connection>(std::move(socket));
    // Looked up at once, because the requester can no longer be told after the opener has ended.
    connection->requester = requesterOf(connection->socket.native_handle());
    connections_.push_back(connection);
    connection->deadline.expires_after(timeLimit_);
    // One deadline spans both reads, so sending byte by byte gains no time. The weak reference
    // keeps the timer from prolonging the life of the connection that owns it.
    connection->deadline.async_wait(
        [this, weak = std::weak_ptr<Connection>(connection)](const asio::error_code& error) {
            if (error) {
                return;
            }
            if (const auto expired = weak.lock()) {
                finish(expired);
            }
        });
    readUrl(connection);
}

void UrlHandlerServer::readUrl(const std::shared_ptr<Connection>& connection) {
    asio::async_read(connection->socket, asio::buffer(connection->header),
                     [this, connection](const asio::error_code& error, std::size_t) {
                         if (error) {
                             // The opener gave up before the frame was whole, or its time ran out.
                             finish(connection);
                             return;
                         }
                         // The lowest byte comes first: 2C 01 00 00 gives 300. The length is
                         // checked before the resize, so a peer cannot make the app allocate an
                         // arbitrary amount.
                         const auto length = readLittleEndian<std::uint32_t>(connection->header, 0);
                         if (length > maximumUrlLength) {
                             appLog("refused a URL of " + std::to_string(length) + " bytes");
                             finish(connection);
                             return;
                         }
                         connection->url.resize(length);
                         asio::async_read(
                             connection->socket, asio::buffer(connection->url),
                             [this, connection](const asio::error_code& failed, std::size_t) {
                                 if (failed) {
                                     finish(connection);
                                     return;
                                 }
                                 // Cancelled because the limit is meant for reading: a URL may
                                 // queue for much longer behind one answered notYet.
                                 connection->deadline.cancel();
                                 if (const auto read = receiptReadIdentifier(connection->url)) {
                                     if (receiptRead_) {
                                         receiptRead_(*read);
                                     }
                                     answer(*connection, urlHandledAnswer);
                                     finish(connection);
                                     return;
                                 }
                                 waiting_.push_back(connection);
                                 // A frame that waits no longer counts as one being read.
                                 acceptNext();
                                 // This offers the front URL again even if it was answered notYet
                                 // before, so the handler may see one URL several times without a
                                 // resume().
                                 serveWaiting();
                             });
                     });
}

void UrlHandlerServer::finish(const std::shared_ptr<Connection>& connection) {
    const auto found = std::find(connections_.begin(), connections_.end(), connection);
    // A second call for the same connection ends here, as when the deadline closes the socket and
    // the pending read then fails.
    if (found == connections_.end()) {
        return;
    }
    // Callers pass a shared_ptr of their own, not the element erased here, so the connection stays
    // valid below.
    connections_.erase(found);
    asio::error_code ignored;
    connection->socket.close(ignored);
    connection->deadline.cancel();
    acceptNext();
}

// Never blocks the loop, and a peer that has gone causes an ignored error instead of SIGPIPE. It
// must precede finish(), which closes the socket.
void UrlHandlerServer::answer(Connection& connection, char byte) {
    ::send(connection.socket.native_handle(), &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
}

void UrlHandlerServer::serveWaiting() {
    while (!closed_ && !waiting_.empty()) {
        const auto connection = waiting_.front();
        // The URL is still at the front during this call, so notYet needs no requeueing. A handler
        // that called resume() from inside would be offered the same URL again.
        const UrlAnswer answered = handler_(connection->url, connection->requester);
        if (answered == UrlAnswer::notYet) {
            return;
        }
        waiting_.pop_front();
        // The opener may return once it is answered, and the tool then looks for the
        // receipt: an answer that the receipt is there must not be given when it is not.
        answer(*connection,
               answered == UrlAnswer::handled ? urlHandledAnswer : urlUnpublishedAnswer);
        finish(connection);
    }
}

} // namespace orvanta
