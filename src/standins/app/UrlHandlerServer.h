#pragma once

#include "RequesterProcess.h"
#include "UrlHandlerListener.h"

#include <asio/io_context.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

namespace orvanta {

/// What became of one URL handed to the handler.
enum class UrlAnswer {
    /// Carried out, with its receipt published when it earned one.
    handled,
    /// The receipt that was due could not be published.
    unpublished,
    /// Not taken for now: the URL stays first in line, and those behind it wait with it, until
    /// UrlHandlerServer::resume().
    notYet,
};

/// Carries out the URL that `requester` waits for. May take (move from) `requester` when it
/// answers other than notYet.
using UrlHandler = std::function<UrlAnswer(std::string_view url, RequesterProcess& requester)>;

/// The app's end of the URL handler channel. Accepts connections on the listener's socket,
/// reads each one's frame within a time limit, and hands the URLs to the handler one at a time,
/// in the order in which their frames became whole; each opener gets the handler's answer as
/// its answer byte, and its connection is closed. A tool's word that it read its receipt goes
/// to the receipt-read handler at once, ahead of the URLs that wait, and is answered as
/// handled. Runs on the event loop `context` and never
/// waits for a peer there: a client that sends nothing, or half a frame, holds nobody up.
class UrlHandlerServer {
public:
    /// Connections whose frames are read at the same time; more wait in the listening queue.
    static constexpr std::size_t maximumConnections = 32;
    /// Connections held in all, those whose URLs wait their turn included. The waiting ones do
    /// not count against maximumConnections, so that a tool's word that it read its receipt,
    /// which lets the next URL go, is taken however many URLs wait. Each holds two descriptors
    /// (its socket and its requester's), which this keeps well within the usual limit.
    static constexpr std::size_t maximumHeldConnections = 256;

    /// How long a connection may take to send its whole URL.
    static constexpr std::chrono::milliseconds connectionTimeLimit{5000};

    /// Takes the socket (throws ListenerRefused when another instance has it, std::system_error
    /// for other failures); nothing is accepted before serve(). `timeLimit`: tests shorten it.
    UrlHandlerServer(asio::io_context& context, const std::filesystem::path& socket,
                     std::chrono::milliseconds timeLimit = connectionTimeLimit);
    ~UrlHandlerServer();
    UrlHandlerServer(const UrlHandlerServer&) = delete;
    UrlHandlerServer& operator=(const UrlHandlerServer&) = delete;

    /// Puts the socket on its path and starts accepting; every URL goes to `handler`.
    void serve(UrlHandler handler);
    /// Where the words that a receipt was read go (the request identifier); none by default.
    void onReceiptRead(std::function<void(std::string_view requestID)> receiptRead) {
        receiptRead_ = std::move(receiptRead);
    }
    /// Offers the waiting URLs to the handler again, after it answered notYet.
    void resume();
    /// No more connections: those open are closed unanswered and the waiting ones dropped.
    void close();

private:
    struct Connection;

    void acceptNext();
    void startConnection(asio::local::stream_protocol::socket socket);
    void readUrl(const std::shared_ptr<Connection>& connection);
    void finish(const std::shared_ptr<Connection>& connection);
    static void answer(Connection& connection, char byte);
    void serveWaiting();

    UrlHandlerListener listener_;
    asio::local::stream_protocol::acceptor acceptor_;
    asio::steady_timer acceptRetry_;
    UrlHandler handler_;
    std::function<void(std::string_view)> receiptRead_;
    std::vector<std::shared_ptr<Connection>> connections_;
    std::deque<std::shared_ptr<Connection>> waiting_;
    std::chrono::milliseconds timeLimit_;
    bool accepting_ = false;
    bool closed_ = false;
};

} // namespace orvanta
