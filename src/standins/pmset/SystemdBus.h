#pragma once

#include "platform/bus/BlockingBus_linux.h"

#include <chrono>
#include <string>
#include <vector>

namespace orvanta {

/// Throws PmsetError: `what`, then `message` when there is one (the manager's own), else the
/// text of the negative errno `code`.
[[noreturn]] void failOnBus(const std::string& what, int code, const std::string& message = "");

/// A connection to systemd's manager: root talks to its private socket (no bus daemon needed,
/// as systemctl does); everyone else uses the system bus. Every method call on it is bounded by
/// `timeout`. Throws PmsetError when it cannot be had.
BlockingBus connectToSystemd(std::chrono::microseconds timeout);

/// A method call to org.freedesktop.systemd1.Manager on `bus`, to be filled in by the caller.
sdbus::Message managerCall(const BlockingBus& bus, const char* method, const std::string& what);

/// Appends `units` to `request` as one array of strings (D-Bus "as"): sd-bus's result, negative
/// errno on failure.
int appendUnitNames(sd_bus_message* request, const std::vector<std::string>& units);

/// Sends `request` and waits at most `timeout` for the reply; throws PmsetError, naming `what`
/// and with the manager's message, when it fails.
sdbus::Message callOrFail(BlockingBus& bus, sd_bus_message* request,
                          std::chrono::microseconds timeout, const std::string& what);

} // namespace orvanta
