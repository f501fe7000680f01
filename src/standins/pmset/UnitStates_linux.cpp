/*
 * Asks systemd over D-Bus for the load and active states of the given units. Answers are matched
 * to the request by unit name, so the result keeps the caller's order, and a unit missing from the
 * reply keeps two empty strings.
 */
#include "SystemdBus.h"
#include "UnitStates.h"

namespace orvanta {

BusUnitStates::BusUnitStates(std::chrono::microseconds timeout) : timeout_(timeout) {}

std::vector<UnitState> BusUnitStates::read(const std::vector<std::string>& units) {
    const std::string what = "cannot ask systemd for the sleep targets";
    BlockingBus bus = connectToSystemd(timeout_);
    sdbus::Message request = managerCall(bus, "ListUnitsByNames", what);
    int code = appendUnitNames(request.get(), units);
    if (code < 0) {
        failOnBus(what, code);
    }
    sdbus::Message reply = callOrFail(bus, request.get(), timeout_, what);
    sd_bus_message* answer = reply.get();
    std::vector<UnitState> states(units.size());
    code = sd_bus_message_enter_container(answer, 'a', "(ssssssouso)");
    // Both calls return a positive code on success; the read gives 0 at the end of the array,
    // which ends the loop, and a negative code on failure.
    while (code > 0) {
        const char* name = nullptr;
        const char* load = nullptr;
        const char* active = nullptr;
        code = sd_bus_message_read(answer, "(ssssssouso)", &name, nullptr, &load, &active, nullptr,
                                   nullptr, nullptr, nullptr, nullptr, nullptr);
        if (code > 0) {
            // There is no early exit, so a name listed twice in units is filled in at both places.
            for (std::size_t i = 0; i < units.size(); ++i) {
                if (units[i] == name) {
                    states[i] = {load, active};
                }
            }
        }
    }
    if (code < 0) {
        failOnBus("cannot read systemd's answer about the sleep targets", code);
    }
    return states;
}

} // namespace orvanta
