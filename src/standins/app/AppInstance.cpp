#include "AppInstance.h"

#include <csignal>
#include <utility>

namespace orvanta {

AppInstance::AppInstance(asio::io_context& context, const std::filesystem::path& socket,
                         AppServer::Paths paths, const SleepInhibitorFactory& inhibitor)
    : context_(context),
      // Taken before anything else, so that a stop signal from now on is an orderly stop.
      stopSignals_(context, SIGTERM, SIGHUP, SIGINT), server_(context, socket),
      // Publishes the state before the socket appears, so whoever sees the path also sees it.
      app_(context, std::move(paths), inhibitor) {
    stopSignals_.async_wait([this](const asio::error_code& error, int signal) {
        if (!error) {
            stop(signal == SIGINT ? interruptedStatus : 0);
        }
    });
    app_.onReady([this] { server_.resume(); });
    server_.onReceiptRead([this](std::string_view requestID) { app_.receiptRead(requestID); });
    server_.serve([this](std::string_view url, RequesterProcess& requester) {
        return app_.handle(url, requester);
    });
}

int AppInstance::run() {
    context_.run();
    return exitStatus_;
}

void AppInstance::stop(int status) {
    if (stopped_) {
        return;
    }
    stopped_ = true;
    exitStatus_ = status;
    server_.close();
    asio::error_code ignored;
    stopSignals_.cancel(ignored);
    app_.stop();
    context_.stop();
}

} // namespace orvanta
