#pragma once

#include "BusReply_linux.h"
#include "SdBus_linux.h"

#include <asio/io_context.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace orvanta {

class BusWatch;

/// One connection to the system or the session bus, dispatched on the caller's Asio loop.
/// Nothing here waits for the bus: the connection is made without awaiting the bus's welcome,
/// calls are sent asynchronously, and each is answered on the loop within the limit given
/// when the connection was opened, by the bus or by its expiry.
class BusConnection {
public:
    enum class Which { system, session };
    using Answer = std::function<void(BusReply)>;

    /// Opens the connection; throws std::system_error when the bus cannot be reached at all (no
    /// socket, say). `ended` is called on the loop once when the connection ends afterwards;
    /// every call still waiting is then answered with -ECONNRESET first.
    BusConnection(asio::io_context& context, Which which, std::chrono::milliseconds limit,
                  std::function<void()> ended);
    ~BusConnection();
    BusConnection(const BusConnection&) = delete;
    BusConnection& operator=(const BusConnection&) = delete;

    /// Whether the bus has welcomed the connection.
    bool welcomed() const;
    /// Whether the connection has not ended.
    bool open() const;

    /// A new method call to `member` of `interface` on `path` of `destination`, to be filled
    /// with arguments. Throws std::system_error when it cannot be built.
    sdbus::Message methodCall(const char* destination, const char* path, const char* interface,
                              const char* member) const;

    /// Sends `call`; `answer` is called on the loop exactly once, with the reply, the error, or
    /// -ETIMEDOUT after the limit, unless this connection is destroyed first. Never calls
    /// `answer` from inside this call, and never throws.
    ///
    /// With `late`, a reply that comes after `answer` was told -ETIMEDOUT is still awaited, for
    /// lateAnswerWait, and handed to `late` on the loop (a call that grants something, say, so
    /// that it can be given back): a timed-out call is not forgotten by its peer, which may well
    /// carry it out. `late` is not called once the connection has ended.
    void call(sd_bus_message* call, Answer answer, Answer late = nullptr);

    /// How long a reply is awaited for `late` after the limit.
    static constexpr std::chrono::minutes lateAnswerWait{5};

    /// Delivers the signals matching `rule` to `handler` while the connection is open. Does not
    /// wait for the bus to confirm the subscription. Throws std::system_error when it cannot be
    /// sent.
    void subscribe(const char* rule, sd_bus_message_handler_t handler, void* userdata);

private:
    struct Pending;
    static int onReply(sd_bus_message* message, void* userdata, sd_bus_error*);
    void answer(std::uint64_t id, BusReply reply);
    void expired(std::uint64_t id);
    void connectionEnded();

    asio::io_context& context_;
    sdbus::Bus bus_;
    std::chrono::milliseconds limit_;
    std::function<void()> ended_;
    std::shared_ptr<BusWatch> watch_;
    std::uint64_t nextCall_ = 1;
    std::map<std::uint64_t, std::unique_ptr<Pending>> pending_;
    // Lets answers posted to the loop find out whether the connection is still there.
    std::shared_ptr<BusConnection*> alive_;
};

} // namespace orvanta
