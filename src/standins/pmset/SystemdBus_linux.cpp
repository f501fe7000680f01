/*
 * Wraps sd-bus calls to systemd's manager so that failures surface as PmsetError. A caller
 * connects, builds a request with managerCall, appends its arguments and passes it to callOrFail;
 * appendUnitNames alone reports failure by its return value, which the caller must check.
 */
#include "SleepSwitch.h"
#include "SystemdBus.h"

#include <cstring>
#include <system_error>
#include <unistd.h>

namespace orvanta {

void failOnBus(const std::string& what, int code, const std::string& message) {
    // The code is negative, so -2 is looked up as errno 2; a message, when given, replaces that
    // text.
    throw PmsetError(what + ": " + (message.empty() ? std::strerror(-code) : message));
}

BlockingBus connectToSystemd(std::chrono::microseconds timeout) {
    const bool root = ::geteuid() == 0;
    try {
        return root ? BlockingBus::peer("unix:path=/run/systemd/private", timeout)
                    : BlockingBus::system(timeout);
    } catch (const std::system_error& error) {
        // The exception carries a positive errno, and failOnBus expects a negative one, hence the
        // minus sign.
        failOnBus(root ? "cannot reach systemd" : "cannot reach systemd over the system bus",
                  -error.code().value());
    }
}

sdbus::Message managerCall(const BlockingBus& bus, const char* method, const std::string& what) {
    try {
        return bus.methodCall("org.freedesktop.systemd1", "/org/freedesktop/systemd1",
                              "org.freedesktop.systemd1.Manager", method);
    } catch (const std::system_error& error) {
        failOnBus(what, -error.code().value());
    }
}

int appendUnitNames(sd_bus_message* request, const std::vector<std::string>& units) {
    std::vector<const char*> names;
    names.reserve(units.size() + 1);
    for (const auto& unit : units) {
        names.push_back(unit.c_str());
    }
    // sd-bus finds the end of the array by this null pointer, for which the reserve counted one
    // extra place. The other pointers borrow from units, which must stay unchanged until the
    // append returns.
    names.push_back(nullptr);
    return sd_bus_message_append_strv(request, const_cast<char**>(names.data()));
}

sdbus::Message callOrFail(BlockingBus& bus, sd_bus_message* request,
                          std::chrono::microseconds timeout, const std::string& what) {
    BusReply answer = bus.call(request, timeout);
    if (!answer.ok()) {
        failOnBus(what, answer.status, answer.errorMessage);
    }
    return std::move(answer.reply);
}

} // namespace orvanta
