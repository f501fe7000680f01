#pragma once

#include "AppServer.h"
#include "UrlHandlerServer.h"

#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>
#include <filesystem>

namespace orvanta {

/// The app as it runs: its URL handler server hands every URL to its AppServer, and a stop
/// signal stops both in order.
class AppInstance {
public:
    /// Exit status after SIGINT, as a shell reports a program ended by Ctrl-C.
    static constexpr int interruptedStatus = 130;

    /// Takes the socket (throws ListenerRefused when another instance has it), publishes the
    /// initial state and starts serving on `context`. SIGTERM, SIGHUP and SIGINT stop it.
    AppInstance(asio::io_context& context, const std::filesystem::path& socket,
                AppServer::Paths paths, const SleepInhibitorFactory& inhibitor);
    AppInstance(const AppInstance&) = delete;
    AppInstance& operator=(const AppInstance&) = delete;

    /// Runs the event loop until a stop signal; returns the exit status (0, or
    /// interruptedStatus after SIGINT).
    int run();

    /// The orderly stop: no more connections, the sleep lock and the helper's lease given
    /// back, nothing published as active any more, and the event loop stopped with `status`.
    void stop(int status);
    int exitStatus() const { return exitStatus_; }

private:
    asio::io_context& context_;
    asio::signal_set stopSignals_;
    UrlHandlerServer server_;
    AppServer app_;
    bool stopped_ = false;
    int exitStatus_ = 0;
};

} // namespace orvanta
