#include "SleepSwitch.h"
#include "UnitStates.h"

#include <cstring>
#include <memory>
#include <systemd/sd-bus.h>
#include <unistd.h>

namespace orvanta {
namespace {

struct BusDeleter {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct MessageDeleter {
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using Bus = std::unique_ptr<sd_bus, BusDeleter>;
using Message = std::unique_ptr<sd_bus_message, MessageDeleter>;

class BusError {
public:
    ~BusError() { sd_bus_error_free(&error_); }
    sd_bus_error* get() { return &error_; }

private:
    sd_bus_error error_ = SD_BUS_ERROR_NULL;
};

[[noreturn]] void fail(const std::string& what, int code, const sd_bus_error* error = nullptr) {
    const char* why =
        error != nullptr && error->message != nullptr ? error->message : std::strerror(-code);
    throw PmsetError(what + ": " + why);
}

Bus connect(std::chrono::microseconds timeout) {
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
            fail("cannot reach systemd", code);
        return bus;
    }
    code = sd_bus_open_system(&raw);
    Bus bus(raw);
    if (code >= 0)
        code = sd_bus_set_method_call_timeout(raw, static_cast<uint64_t>(timeout.count()));
    if (code < 0)
        fail("cannot reach systemd over the system bus", code);
    return bus;
}

} // namespace

BusUnitStates::BusUnitStates(std::chrono::microseconds timeout) : timeout_(timeout) {}

std::vector<UnitState> BusUnitStates::read(const std::vector<std::string>& units) {
    Bus bus = connect(timeout_);
    BusError error;
    sd_bus_message* raw = nullptr;
    int code = sd_bus_message_new_method_call(
        bus.get(), &raw, "org.freedesktop.systemd1", "/org/freedesktop/systemd1",
        "org.freedesktop.systemd1.Manager", "ListUnitsByNames");
    Message request(raw);
    std::vector<const char*> names;
    for (const auto& unit : units)
        names.push_back(unit.c_str());
    names.push_back(nullptr);
    if (code >= 0)
        code = sd_bus_message_append_strv(raw, const_cast<char**>(names.data()));
    if (code < 0)
        fail("cannot ask systemd for the sleep targets", code);
    sd_bus_message* answer = nullptr;
    code = sd_bus_call(bus.get(), raw, 0, error.get(), &answer);
    Message reply(answer);
    if (code < 0)
        fail("cannot ask systemd for the sleep targets", code, error.get());
    std::vector<UnitState> states(units.size());
    code = sd_bus_message_enter_container(answer, 'a', "(ssssssouso)");
    while (code > 0) {
        const char* name = nullptr;
        const char* load = nullptr;
        const char* active = nullptr;
        code = sd_bus_message_read(answer, "(ssssssouso)", &name, nullptr, &load, &active, nullptr,
                                   nullptr, nullptr, nullptr, nullptr, nullptr);
        if (code > 0)
            for (std::size_t i = 0; i < units.size(); ++i)
                if (units[i] == name)
                    states[i] = {load, active};
    }
    if (code < 0)
        fail("cannot read systemd's answer about the sleep targets", code);
    return states;
}

} // namespace orvanta
