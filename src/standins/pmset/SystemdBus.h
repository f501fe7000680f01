#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <systemd/sd-bus.h>

namespace orvanta {

struct BusDeleter {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct BusMessageDeleter {
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using Bus = std::unique_ptr<sd_bus, BusDeleter>;
using BusMessage = std::unique_ptr<sd_bus_message, BusMessageDeleter>;

/// An sd_bus_error that frees itself.
class BusError {
public:
    BusError() = default;
    ~BusError() { sd_bus_error_free(&error_); }
    BusError(const BusError&) = delete;
    BusError& operator=(const BusError&) = delete;
    sd_bus_error* get() { return &error_; }

private:
    sd_bus_error error_ = SD_BUS_ERROR_NULL;
};

/// Throws PmsetError: `what`, then the manager's message when `error` holds one, else the text
/// of the negative errno `code`.
[[noreturn]] void failOnBus(const std::string& what, int code, const sd_bus_error* error = nullptr);

/// A connection to systemd's manager: root talks to its private socket (no bus daemon needed,
/// as systemctl does); everyone else uses the system bus. Every method call on it is bounded by
/// `timeout`. Throws PmsetError when it cannot be had.
Bus connectToSystemd(std::chrono::microseconds timeout);

/// A method call to org.freedesktop.systemd1.Manager on `bus`, to be filled in by the caller.
BusMessage managerCall(sd_bus* bus, const char* method, const std::string& what);

/// Sends `request` and waits at most `timeout` for the reply; throws PmsetError, naming `what`
/// and with the manager's message, when it fails.
BusMessage callOrFail(sd_bus* bus, sd_bus_message* request, std::chrono::microseconds timeout,
                      const std::string& what);

} // namespace orvanta
