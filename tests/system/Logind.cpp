/*
 * Asks logind's manager object questions through busctl inside the container and turns the JSON
 * answers into plain C++ values. The readers share one helper that builds the command line and
 * unwraps "data"; the suspend request goes without it and hands back the raw program result.
 */
#include "Logind.h"

#include <nlohmann/json.hpp>
#include <stdexcept>

namespace orvanta::test {
namespace {

const std::vector<std::string> manager = {"org.freedesktop.login1", "/org/freedesktop/login1",
                                          "org.freedesktop.login1.Manager"};

/// busctl's JSON form of a call or property: {"type": ..., "data": ...}.
nlohmann::json busctl(const SystemContainer& container, const std::string& verb,
                      const std::vector<std::string>& rest) {
    std::vector<std::string> args = {"busctl", "--json=short", verb};
    args.insert(args.end(), manager.begin(), manager.end());
    args.insert(args.end(), rest.begin(), rest.end());
    // For a call, data is an array of the reply's values, as in ["yes"]; for a property it is the
    // bare value. Callers therefore take at(0) only after a call.
    return nlohmann::json::parse(container.check(args)).at("data");
}

} // namespace

std::vector<Inhibitor> inhibitors(const SystemContainer& container) {
    std::vector<Inhibitor> result;
    nlohmann::json answer = busctl(container, "call", {"ListInhibitors"});
    for (const auto& entry : answer.at(0)) {
        result.push_back(
            {entry.at(0), entry.at(1), entry.at(2), entry.at(3), entry.at(4), entry.at(5)});
    }
    return result;
}

std::string managerString(const SystemContainer& container, const std::string& property) {
    return busctl(container, "get-property", {property});
}

std::string canSuspend(const SystemContainer& container) {
    return busctl(container, "call", {"CanSuspend"}).at(0);
}

ProgramResult suspendHonouringInhibitors(const SystemContainer& container) {
    std::vector<std::string> args = {"busctl", "call"};
    args.insert(args.end(), manager.begin(), manager.end());
    // SuspendWithFlags takes one 64-bit unsigned argument, which busctl needs spelled out as
    // signature "t" before the value.
    args.insert(args.end(), {"SuspendWithFlags", "t", "1"});
    return container.run(args);
}

} // namespace orvanta::test
