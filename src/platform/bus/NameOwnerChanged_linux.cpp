/*
 * Builds the match rule for one name's ownership signals and reads from such a signal whether the
 * name is owned afterwards.
 */
#include "NameOwnerChanged_linux.h"

#include <cstring>

namespace orvanta {

std::string nameOwnerChangedRule(const char* name) {
    return std::string("type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
                       "interface='org.freedesktop.DBus',member='NameOwnerChanged',arg0='") +
           name + "'";
}

std::optional<bool> nameOwnedAfter(sd_bus_message* message, const char* name) {
    const char* changed = nullptr;
    const char* oldOwner = nullptr;
    const char* newOwner = nullptr;
    if (sd_bus_message_read(message, "sss", &changed, &oldOwner, &newOwner) < 0 ||
        std::strcmp(changed, name) != 0) {
        return std::nullopt;
    }
    // An empty new owner means the name was given up: (name, ":1.5", "") yields false, (name, "",
    // ":1.7") true.
    return *newOwner != '\0';
}

} // namespace orvanta
