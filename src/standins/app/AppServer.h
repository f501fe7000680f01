#pragma once

#include "AppState.h"
#include "ClosedLidClient.h"
#include "ReceiptDwell.h"
#include "RequesterProcess.h"
#include "SleepInhibitor.h"
#include "UrlHandlerListener.h"

#include <asio/io_context.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/signal_set.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvanta {

/// Makes the sleep inhibitor on the app's event loop; `changed` is to be called there whenever
/// what it holds may have changed.
using SleepInhibitorFactory = std::function<std::unique_ptr<SleepInhibitor>(
    asio::io_context& context, std::function<void()> changed)>;

/// The running app: serves the URL handler socket, keeps the state, publishes it in the
/// preferences domain, holds the sleep lock while there is something to keep awake for, and
/// keeps the closed-lid helper's lease while a session of its own is on. Everything runs on
/// one event loop, `context`, run by one thread; nothing there waits for a peer (the bus work
/// is asynchronous and the status is republished when it lands), so no peer can hold the app
/// up.
class AppServer {
public:
    struct Paths {
        std::filesystem::path socket;
        std::filesystem::path preferences;
        std::string helperSocket;
    };

    /// Exit status after SIGINT, as a shell reports a program ended by Ctrl-C.
    static constexpr int interruptedStatus = 130;
    /// Connections whose frames are read at the same time; more wait in the listening queue.
    static constexpr std::size_t maximumConnections = 32;

    /// Takes the socket (throws ListenerRefused when another instance has it), publishes the
    /// initial state and starts serving on `context`. SIGTERM, SIGHUP and SIGINT stop it.
    AppServer(asio::io_context& context, Paths paths, const SleepInhibitorFactory& inhibitor);
    ~AppServer();
    AppServer(const AppServer&) = delete;
    AppServer& operator=(const AppServer&) = delete;

    /// Runs the event loop until a stop signal; returns the exit status (0, or
    /// interruptedStatus after SIGINT).
    int run();

    /// The orderly stop: no more connections, the sleep lock and the helper's lease given
    /// back, nothing published as active any more, and the event loop stopped with `status`.
    void stop(int status);
    int exitStatus() const { return exitStatus_; }

private:
    using SteadyTime = std::chrono::steady_clock::time_point;
    struct Connection;

    void acceptNext();
    void startConnection(asio::local::stream_protocol::socket socket);
    void readUrl(const std::shared_ptr<Connection>& connection);
    void finish(const std::shared_ptr<Connection>& connection);
    /// Takes waiting requests one after the other, while no receipt has to stay in place.
    void serveWaiting();
    /// Carries out one request and publishes its receipt; false when the receipt that was due
    /// could not be published. `published` tells whether a receipt was written at all.
    bool handleUrl(std::string_view url, bool& published);
    void refresh();
    void scheduleRefresh();
    /// Tells the inhibitor what the state has to keep awake for (asking again each time, which
    /// is the retry after a refusal), or that nothing is.
    void followSleepLock();
    /// What the inhibitor holds changed: the log says so once and the status tells the truth.
    void inhibitorChanged();
    /// The session as published: the state's view with the truth about the sleep lock.
    SessionView publishedSession() const;
    /// False when the documents could not be written; the next refresh then tries again.
    bool publish(const std::optional<std::string>& receipt, bool cleared = false);
    void followSession();
    void renewStep();

    asio::io_context& context_;
    Paths paths_;
    asio::signal_set stopSignals_;
    UrlHandlerListener listener_;
    asio::local::stream_protocol::acceptor acceptor_;
    AppState state_;
    ClosedLidClient helper_;
    std::unique_ptr<SleepInhibitor> inhibitor_;
    ReceiptDwell dwell_;
    asio::steady_timer refreshTimer_;
    asio::steady_timer renewalTimer_;
    asio::steady_timer acceptRetry_;

    std::vector<std::shared_ptr<Connection>> connections_;
    std::deque<std::shared_ptr<Connection>> waiting_;
    bool accepting_ = false;
    bool stopped_ = false;
    int exitStatus_ = 0;
    bool unpublished_ = false;
    std::string lastStatusDocument_;
    std::optional<KeepAwake> sleepLockWanted_;
    std::string lastSleepLockLine_;
    bool renewing_ = false;
    SteadyTime nextRenewal_{};
    SteadyTime nextRefresh_{};
    std::string lastHelperWord_;
};

/// Seconds since 2001-01-01T00:00:00Z by the wall clock.
ReferenceSeconds currentReferenceSeconds();

} // namespace orvanta
