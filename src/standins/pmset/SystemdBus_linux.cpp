#include "SleepSwitch.h"
#include "SystemdBus.h"

#include <cstring>
#include <unistd.h>

namespace orvanta {

void failOnBus(const std::string& what, int code, const sd_bus_error* error) {
    const char* why =
        error != nullptr && error->message != nullptr ? error->message : std::strerror(-code);
    throw PmsetError(what + ": " + why);
}

Bus connectToSystemd(std::chrono::microseconds timeout) {
    sd_bus* raw = nullptr;
    int code = 0;
    if (::geteuid() == 0) {
        code = sd_bus_new(&raw);
        Bus bus(raw);
        if (code >= 0)
            code = sd_bus_set_address(raw, "unix:path=/run/systemd/private");
        if (code >= 0)
            code = sd_bus_set_method_call_timeout(raw, static_cast<uint64_t>(timeout.count()));
        if (code >= 0)
            code = sd_bus_start(raw);
        if (code < 0)
            failOnBus("cannot reach systemd", code);
        return bus;
    }
    code = sd_bus_open_system(&raw);
    Bus bus(raw);
    if (code >= 0)
        code = sd_bus_set_method_call_timeout(raw, static_cast<uint64_t>(timeout.count()));
    if (code < 0)
        failOnBus("cannot reach systemd over the system bus", code);
    return bus;
}

BusMessage managerCall(sd_bus* bus, const char* method, const std::string& what) {
    sd_bus_message* raw = nullptr;
    int code = sd_bus_message_new_method_call(bus, &raw, "org.freedesktop.systemd1",
                                              "/org/freedesktop/systemd1",
                                              "org.freedesktop.systemd1.Manager", method);
    BusMessage request(raw);
    if (code < 0)
        failOnBus(what, code);
    return request;
}

BusMessage callOrFail(sd_bus* bus, sd_bus_message* request, std::chrono::microseconds timeout,
                      const std::string& what) {
    BusError error;
    sd_bus_message* answer = nullptr;
    int code =
        sd_bus_call(bus, request, static_cast<uint64_t>(timeout.count()), error.get(), &answer);
    BusMessage reply(answer);
    if (code < 0)
        failOnBus(what, code, error.get());
    return reply;
}

} // namespace orvanta
