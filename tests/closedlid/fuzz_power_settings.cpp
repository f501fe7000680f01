// Feeds arbitrary text to the power settings reader: it must answer a Boolean or refuse with
// `unavailable`, and never say "sleep is off" for text that does not name the setting.
#include "ClosedLidFailure.h"
#include "ClosedLidPowerSettings.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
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
    return 0;
}
