#pragma once

#include <memory>
#include <systemd/sd-bus.h>

namespace orvanta::sdbus {

// Closing without flushing: a flush could wait without limit on a bus that stopped reading,
// and whatever was still unsent is of no use once the connection is given up.
struct BusClose {
    void operator()(sd_bus* bus) const { sd_bus_close_unref(bus); }
};
using Bus = std::unique_ptr<sd_bus, BusClose>;

struct MessageUnref {
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using Message = std::unique_ptr<sd_bus_message, MessageUnref>;

struct SlotUnref {
    void operator()(sd_bus_slot* slot) const { sd_bus_slot_unref(slot); }
};
/// A pending call or a subscription; freeing it cancels it.
using Slot = std::unique_ptr<sd_bus_slot, SlotUnref>;

} // namespace orvanta::sdbus
