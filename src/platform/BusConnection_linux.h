#pragma once

#include "SdBus_linux.h"

#include <asio/io_context.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace orvanta {

class BusWatch;

/// What a method call came back with: the reply, or the error that took its place.
struct BusReply {
    sdbus::Message reply;
    /// Negative errno when the call failed; the error's name and message then say more.
    int status = 0;
    std::string errorName;
    std::string errorMessage;

    bool ok() const { return status >= 0; }
};

/// One connection to the system or the session bus, dispatched on the caller's Asio loop, whose
/// every call waits at most the limit given when it was opened.
class BusConnection {
public:
    enum class Which { system, session };

    /// Connects and waits, at most `limit`, until the bus has welcomed the connection; the same
    /// limit bounds every call. Throws std::system_error when the bus cannot be reached in that
    /// time. `broken` is called on the loop when the connection ends afterwards.
    BusConnection(asio::io_context& context, Which which, std::chrono::milliseconds limit,
                  std::function<void()> broken);
    ~BusConnection();
    BusConnection(const BusConnection&) = delete;
    BusConnection& operator=(const BusConnection&) = delete;

    sd_bus* get() const { return bus_.get(); }

    /// A new method call to `member` of `interface` on `path` of `destination`, to be filled
    /// with arguments. Throws std::system_error when it cannot be built.
    sdbus::Message methodCall(const char* destination, const char* path, const char* interface,
                              const char* member) const;

    /// Sends `call` and waits at most the limit for its answer. Never throws.
    BusReply call(sd_bus_message* call);

    /// Delivers the signals matching `rule` to `handler` while the connection is open. Does not
    /// wait for the bus to confirm the subscription. Throws std::system_error when it cannot be
    /// sent.
    void subscribe(const char* rule, sd_bus_message_handler_t handler, void* userdata);

private:
    sdbus::Bus bus_;
    std::chrono::milliseconds limit_;
    std::shared_ptr<BusWatch> watch_;
};

} // namespace orvanta
