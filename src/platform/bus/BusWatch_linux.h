#pragma once

#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>
#include <functional>
#include <memory>
#include <systemd/sd-bus.h>

namespace orvanta {

/// Runs an sd-bus connection from an Asio loop: waits on the connection's descriptor for what
/// sd_bus_get_events asks, honours sd_bus_get_timeout, and processes until the connection has
/// nothing left to do, so that its signals and replies are dispatched on the caller's one loop.
class BusWatch : public std::enable_shared_from_this<BusWatch> {
public:
    /// Watches `bus` until stop(); `broken` is called on the loop once when the connection has
    /// ended. Throws std::system_error when the connection's descriptor cannot be watched.
    static std::shared_ptr<BusWatch> start(asio::io_context& context, sd_bus* bus,
                                           std::function<void()> broken);

    BusWatch(asio::io_context& context, sd_bus* bus, std::function<void()> broken);
    BusWatch(const BusWatch&) = delete;
    BusWatch& operator=(const BusWatch&) = delete;

    /// Dispatches soon and waits again for what the connection needs now: a call just queued
    /// wants to be written and brings a new deadline, and whatever sd-bus has already read is
    /// no longer shown by the descriptor.
    void kick();

    /// Stops watching; nothing is dispatched and `broken` is not called after this. Call it
    /// before the connection is freed.
    void stop();

private:
    void dispatch();
    void arm();
    /// Waits for the descriptor to be ready for `which` unless `waiting` says it already does.
    void awaitDescriptor(asio::posix::stream_descriptor::wait_type which, bool BusWatch::*waiting);
    void quiet();
    void end();

    asio::io_context& context_;
    sd_bus* bus_;
    asio::posix::stream_descriptor descriptor_;
    asio::steady_timer timer_;
    std::function<void()> broken_;
    bool waitingToRead_ = false;
    bool waitingToWrite_ = false;
};

} // namespace orvanta
