/*
 * Opens an sd-bus connection, builds method calls on it and sends them one at a time, blocking
 * until the answer or the time limit. Failures to connect or to build a call are thrown, while a
 * failed call comes back as a BusReply with its status and error texts.
 */
#include "BlockingBus_linux.h"

#include <cstdint>
#include <system_error>
#include <utility>

namespace orvanta {

namespace {

// Negative durations become 0 rather than wrapping to a huge unsigned limit. sd-bus reads 0 as its
// default time limit, not as no waiting.
std::uint64_t microseconds(std::chrono::microseconds duration) {
    return duration.count() > 0 ? static_cast<std::uint64_t>(duration.count()) : 0;
}

/// An sd_bus_error that frees itself.
class CallError {
public:
    CallError() = default;
    ~CallError() { sd_bus_error_free(&error_); }
    CallError(const CallError&) = delete;
    CallError& operator=(const CallError&) = delete;
    sd_bus_error* get() { return &error_; }

private:
    sd_bus_error error_ = SD_BUS_ERROR_NULL;
};

// sd-bus reports failure as a negative errno value, so the sign is turned for the exception.
void throwOnFailure(int code, const char* what) {
    if (code < 0) {
        throw std::system_error(-code, std::generic_category(), what);
    }
}

} // namespace

BlockingBus BlockingBus::system(std::chrono::microseconds limit) {
    sd_bus* raw = nullptr;
    int code = sd_bus_open_system(&raw);
    // Owned before `code` is checked, so that the throw below still releases the connection.
    sdbus::Bus bus(raw);
    if (code >= 0) {
        code = sd_bus_set_method_call_timeout(raw, microseconds(limit));
    }
    throwOnFailure(code, "sd_bus_open_system");
    return BlockingBus(std::move(bus));
}

BlockingBus BlockingBus::peer(const char* address, std::chrono::microseconds limit) {
    sd_bus* raw = nullptr;
    int code = sd_bus_new(&raw);
    sdbus::Bus bus(raw);
    // Each step runs only if those before it succeeded, so `code` keeps the first failure. The
    // address has to be set before the start.
    if (code >= 0) {
        code = sd_bus_set_address(raw, address);
    }
    if (code >= 0) {
        code = sd_bus_set_method_call_timeout(raw, microseconds(limit));
    }
    if (code >= 0) {
        code = sd_bus_start(raw);
    }
    throwOnFailure(code, "sd_bus_start");
    return BlockingBus(std::move(bus));
}

sdbus::Message BlockingBus::methodCall(const char* destination, const char* path,
                                       const char* interface, const char* member) const {
    sd_bus_message* message = nullptr;
    const int code =
        sd_bus_message_new_method_call(bus_.get(), &message, destination, path, interface, member);
    sdbus::Message call(message);
    throwOnFailure(code, "sd_bus_message_new_method_call");
    return call;
}

BusReply BlockingBus::call(sd_bus_message* call, std::chrono::microseconds limit) {
    CallError error;
    sd_bus_message* answer = nullptr;
    BusReply reply;
    reply.status = sd_bus_call(bus_.get(), call, microseconds(limit), error.get(), &answer);
    // The reply takes over the reference that sd_bus_call handed out; after a failure `answer` is
    // still null.
    reply.reply.reset(answer);
    if (!reply.ok()) {
        reply.errorName = error.get()->name != nullptr ? error.get()->name : "";
        reply.errorMessage = error.get()->message != nullptr ? error.get()->message : "";
    }
    return reply;
}

} // namespace orvanta
