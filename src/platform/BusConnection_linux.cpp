#include "BusConnection_linux.h"

#include "BusWatch_linux.h"

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace orvanta {

namespace {

std::uint64_t microseconds(std::chrono::steady_clock::duration duration) {
    const auto count = std::chrono::duration_cast<std::chrono::microseconds>(duration).count();
    return count > 0 ? static_cast<std::uint64_t>(count) : 0;
}

sdbus::Bus open(BusConnection::Which which) {
    sd_bus* bus = nullptr;
    const int r =
        which == BusConnection::Which::system ? sd_bus_open_system(&bus) : sd_bus_open_user(&bus);
    if (r < 0)
        throw std::system_error(-r, std::generic_category(), "sd_bus_open");
    return sdbus::Bus(bus);
}

// sd_bus_call would wait for the bus's welcome with sd-bus's own authentication limit, which is
// far longer than a caller on an event loop can afford, so the welcome is awaited here.
void awaitWelcome(sd_bus* bus, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int r = sd_bus_is_ready(bus);
        if (r > 0)
            return;
        if (r < 0)
            throw std::system_error(-r, std::generic_category(), "sd_bus_is_ready");
        r = sd_bus_process(bus, nullptr);
        if (r < 0)
            throw std::system_error(-r, std::generic_category(), "sd_bus_process");
        if (r > 0)
            continue;
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero())
            throw std::system_error(ETIMEDOUT, std::generic_category(), "sd_bus welcome");
        r = sd_bus_wait(bus, microseconds(left));
        if (r < 0)
            throw std::system_error(-r, std::generic_category(), "sd_bus_wait");
    }
}

} // namespace

BusConnection::BusConnection(asio::io_context& context, Which which,
                             std::chrono::milliseconds limit, std::function<void()> broken)
    : bus_(open(which)), limit_(limit) {
    // Calls that sd-bus makes on its own behalf get the same limit as ours.
    sd_bus_set_method_call_timeout(bus_.get(), microseconds(limit));
    awaitWelcome(bus_.get(), limit);
    watch_ = BusWatch::start(context, bus_.get(), std::move(broken));
}

BusConnection::~BusConnection() {
    if (watch_)
        watch_->stop();
}

sdbus::Message BusConnection::methodCall(const char* destination, const char* path,
                                         const char* interface, const char* member) const {
    sd_bus_message* message = nullptr;
    const int r =
        sd_bus_message_new_method_call(bus_.get(), &message, destination, path, interface, member);
    if (r < 0)
        throw std::system_error(-r, std::generic_category(), "sd_bus_message_new_method_call");
    return sdbus::Message(message);
}

BusReply BusConnection::call(sd_bus_message* call) {
    BusReply result;
    sdbus::Error error;
    sd_bus_message* reply = nullptr;
    result.status = sd_bus_call(bus_.get(), call, microseconds(limit_), error.get(), &reply);
    result.reply.reset(reply);
    if (result.status < 0) {
        result.errorName = error.name();
        result.errorMessage = error.message();
    }
    watch_->kick();
    return result;
}

void BusConnection::subscribe(const char* rule, sd_bus_message_handler_t handler, void* userdata) {
    // A refused subscription only costs the notices; without an install handler of its own,
    // sd-bus would report it as a failure of the whole connection.
    auto ignoreRefusal = [](sd_bus_message*, void*, sd_bus_error*) { return 0; };
    const int r =
        sd_bus_add_match_async(bus_.get(), nullptr, rule, handler, ignoreRefusal, userdata);
    if (r < 0)
        throw std::system_error(-r, std::generic_category(), "sd_bus_add_match_async");
    watch_->kick();
}

} // namespace orvanta
