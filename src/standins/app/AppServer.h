#pragma once

#include "AppState.h"
#include "ClosedLidClient.h"
#include "UrlHandlerListener.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvanta {

/// The running app: serves the URL handler socket, keeps the state, publishes it in the
/// preferences domain and keeps the closed-lid helper's lease while a session of its own is
/// on. One thread; every wait is a poll with a time limit, so no peer can hold it up.
class AppServer {
public:
    struct Paths {
        std::filesystem::path socket;
        std::filesystem::path preferences;
        std::string helperSocket;
    };

    /// Takes the socket (throws ListenerRefused when another instance has it) and publishes
    /// the initial state.
    explicit AppServer(Paths paths);

    /// Serves until SIGTERM or SIGINT, which the caller has blocked; then publishes that
    /// nothing is active any more, gives back the helper's lease and returns.
    void run(int signalDescriptor);

private:
    using SteadyTime = std::chrono::steady_clock::time_point;

    struct Connection {
        int descriptor = -1;
        std::string received;
        SteadyTime deadline;
    };

    void acceptConnections();
    /// False when the connection is done with (answered, broken or refused).
    bool serve(Connection& connection);
    /// Carries out one request and publishes its receipt; false when the receipt that was due
    /// could not be published.
    bool handleUrl(std::string_view url);
    void refresh();
    /// False when the documents could not be written; the next refresh then tries again.
    bool publish(const std::optional<std::string>& receipt, bool cleared = false);
    void followSession(SteadyTime now);

    Paths paths_;
    UrlHandlerListener listener_;
    AppState state_;
    ClosedLidClient helper_;
    std::vector<Connection> connections_;
    bool unpublished_ = false;
    bool renewing_ = false;
    SteadyTime nextRenewal_{};
    std::string lastHelperWord_;
};

/// Seconds since 2001-01-01T00:00:00Z by the wall clock.
ReferenceSeconds currentReferenceSeconds();

} // namespace orvanta
