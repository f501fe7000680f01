/*
 * Routes process signals to the Helper through asio signal sets bound to its queue, so the
 * handlers run where its policy decisions do. A wait serves one signal, so each handler arms the
 * next after its call returns.
 */
#include "StopSignals.h"

#include "Helper.h"

#include <csignal>

namespace orvanta {
namespace {

void awaitStop(asio::signal_set& signals, std::shared_ptr<Helper> helper) {
    // The set is captured by reference, so it must stay at one address while a wait is pending;
    // the heap allocation allows its unique_ptr to move.
    signals.async_wait([&signals, helper](const asio::error_code& error, int) {
        // Destroying the set cancels the wait with an error, and returning here avoids touching
        // the set again.
        if (error) {
            return;
        }
        helper->shutdown();
        awaitStop(signals, helper);
    });
}

void awaitHandOver(asio::signal_set& signals, std::shared_ptr<Helper> helper) {
    signals.async_wait([&signals, helper](const asio::error_code& error, int) {
        if (error) {
            return;
        }
        helper->handOver();
        awaitHandOver(signals, helper);
    });
}

} // namespace

std::unique_ptr<asio::signal_set> installStopSignals(std::shared_ptr<Helper> helper) {
    auto signals = std::make_unique<asio::signal_set>(helper->queue());
    for (int signal : {SIGTERM, SIGINT}) {
        // Until the set catches it, a stop signal must not end the process by its default.
        std::signal(signal, SIG_IGN);
        signals->add(signal);
    }
    awaitStop(*signals, std::move(helper));
    return signals;
}

std::unique_ptr<asio::signal_set> installHandOverSignal(std::shared_ptr<Helper> helper) {
    auto signals = std::make_unique<asio::signal_set>(helper->queue());
    std::signal(SIGUSR1, SIG_IGN);
    signals->add(SIGUSR1);
    awaitHandOver(*signals, std::move(helper));
    return signals;
}

} // namespace orvanta
