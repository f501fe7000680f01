#include "SleepSwitch.h"
#include "SystemdBus.h"
#include "SystemdManager.h"

#include <csignal>

namespace orvanta {

BusSystemdManager::BusSystemdManager(std::chrono::steady_clock::time_point deadline)
    : deadline_(deadline) {}

std::chrono::microseconds BusSystemdManager::timeLeft(const std::string& what) const {
    auto left =
        std::chrono::ceil<std::chrono::microseconds>(deadline_ - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
        throw PmsetError(what + ": no time left to ask systemd");
    }
    return left;
}

void BusSystemdManager::changeMasks(bool mask, const std::vector<std::string>& units) {
    const std::string what = std::string("cannot ") + (mask ? "mask" : "unmask") + " " +
                             (units.size() == 1 ? units.front() : "the sleep targets");
    BlockingBus bus = connectToSystemd(timeLeft(what));
    sdbus::Message request = managerCall(bus, mask ? "MaskUnitFiles" : "UnmaskUnitFiles", what);
    int code = appendUnitNames(request.get(), units);
    // Runtime: the masks go under /run and vanish at reboot. Not forced: a unit file of an
    // administrator's in the mask's place is a refusal, never replaced.
    if (code >= 0) {
        code = mask ? sd_bus_message_append(request.get(), "bb", 1, 0)
                    : sd_bus_message_append(request.get(), "b", 1);
    }
    if (code < 0) {
        failOnBus(what, code);
    }
    callOrFail(bus, request.get(), timeLeft(what), what);
    // The manager goes on with the units as it loaded them until it reloads; the reply comes
    // once the reload is done.
    sdbus::Message reload = managerCall(bus, "Reload", what);
    callOrFail(bus, reload.get(), timeLeft(what), what + " (reloading systemd)");
}

void BusSystemdManager::maskUntilReboot(const std::vector<std::string>& units) {
    changeMasks(true, units);
}

void BusSystemdManager::unmaskUntilReboot(const std::vector<std::string>& units) {
    changeMasks(false, units);
}

void BusSystemdManager::hangUp(const std::string& unit) {
    const std::string what = "cannot signal " + unit;
    BlockingBus bus = connectToSystemd(timeLeft(what));
    sdbus::Message request = managerCall(bus, "KillUnit", what);
    int code = sd_bus_message_append(request.get(), "ssi", unit.c_str(), "main", SIGHUP);
    if (code < 0) {
        failOnBus(what, code);
    }
    callOrFail(bus, request.get(), timeLeft(what), what);
}

} // namespace orvanta
