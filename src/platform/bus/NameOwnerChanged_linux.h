#pragma once

#include <optional>
#include <string>
#include <systemd/sd-bus.h>

namespace orvanta {

/// The match rule for the bus's NameOwnerChanged signals about the well-known name `name`.
std::string nameOwnerChangedRule(const char* name);

/// Whether the NameOwnerChanged signal `message` says that `name` has an owner now; none when
/// the signal is about another name or cannot be read.
std::optional<bool> nameOwnedAfter(sd_bus_message* message, const char* name);

} // namespace orvanta
