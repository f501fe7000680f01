/*
 * Has libuuid make the UUID and returns its text without the closing NUL.
 */
#include "Uuid.h"

#include <uuid/uuid.h>

namespace orvanta {

std::string randomUuidString() {
    uuid_t raw;
    uuid_generate_random(raw);
    char text[37];
    uuid_unparse_upper(raw, text);
    return std::string(text, 36);
}

} // namespace orvanta
