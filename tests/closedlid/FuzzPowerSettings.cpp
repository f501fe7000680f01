// Feeds arbitrary text to the power settings reader: it must answer a Boolean or refuse with
// `unavailable`, and never say "sleep is off" for text that does not name the setting. Each
// input is also read behind both section titles, so that the line scanner is reached without
// the fuzzer first having to guess them.
#include "closedlid/ClosedLidFailure.h"
#include "closedlid/ClosedLidPowerSettings.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void readOnce(std::string_view text) {
    try {
        const bool disabled = orvanta::ClosedLidPowerSettings::sleepDisabled(text);
        if (disabled && text.find("SleepDisabled") == std::string_view::npos) {
            std::abort();
        }
    } catch (const orvanta::ClosedLidError& error) {
        if (error.failure() != orvanta::ClosedLidFailure::unavailable) {
            std::abort();
        }
    } catch (...) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    readOnce(text);
    readOnce("System-wide power settings:\nCurrently in use:\n" + std::string(text));
    return 0;
}
