/*
 * Feeds arbitrary bytes to parseDuration() and aborts if an accepted duration lies outside 60 to
 * 86400 seconds; refusing is fine.
 */
#include "cli/ParseDuration.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::optional<std::int64_t> seconds = orvanta::parseDuration(text);
    if (seconds && (*seconds < 60 || *seconds > 86400)) {
        std::abort();
    }
    return 0;
}
