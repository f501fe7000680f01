// How a NameOwnerChanged signal reads: whether the name it is about has an owner afterwards.
// The signals are made on a connection to a private bus and read as they would arrive.
#include "PrivateBus.h"
#include "platform/bus/NameOwnerChanged_linux.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <systemd/sd-bus.h>
#include <vector>

namespace orvanta {
namespace {

struct Change {
    const char* name;
    const char* changed;
    const char* oldOwner;
    const char* newOwner;
    std::optional<bool> ownedAfter;
};

/// The signal as the bus sends it: sealed, to be read from its start.
sd_bus_message* signalOf(sd_bus* bus, const Change& change) {
    sd_bus_message* message = nullptr;
    EXPECT_GE(sd_bus_message_new_signal(bus, &message, "/org/freedesktop/DBus",
                                        "org.freedesktop.DBus", "NameOwnerChanged"),
              0);
    EXPECT_GE(
        sd_bus_message_append(message, "sss", change.changed, change.oldOwner, change.newOwner), 0);
    EXPECT_GE(sd_bus_message_seal(message, 1, 0), 0);
    EXPECT_GE(sd_bus_message_rewind(message, 1), 0);
    return message;
}

TEST(NameOwnerChanged, SaysWhetherTheNameHasAnOwnerAfterwards) {
    test::TempDir folder;
    test::PrivateBus daemon(folder.path());
    sd_bus* bus = nullptr;
    ASSERT_GE(sd_bus_new(&bus), 0);
    ASSERT_GE(sd_bus_set_address(bus, daemon.address().c_str()), 0);
    ASSERT_GE(sd_bus_set_bus_client(bus, 1), 0);
    ASSERT_GE(sd_bus_start(bus), 0);
    const char* name = "org.gnome.SessionManager";
    for (const Change& change : std::vector<Change>{
             {"appeared", name, "", ":1.7", true},
             {"left", name, ":1.7", "", false},
             {"handed from one owner to the next", name, ":1.7", ":1.8", true},
             {"another name", "org.freedesktop.ScreenSaver", ":1.7", "", std::nullopt},
         }) {
        SCOPED_TRACE(change.name);
        sd_bus_message* message = signalOf(bus, change);
        EXPECT_EQ(nameOwnedAfter(message, name), change.ownedAfter);
        sd_bus_message_unref(message);
    }
    sd_bus_flush_close_unref(bus);
}

} // namespace
} // namespace orvanta
