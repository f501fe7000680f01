#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvanta {

/// What one run of the power-management stand-in was asked to do.
struct PmsetRequest {
    enum class Kind { list, switchSleep, usage };
    Kind kind = Kind::usage;
    /// For switchSleep: true for "disablesleep 1".
    bool disableSleep = false;
};

/// The usage line, printed on standard error for any use other than the two below.
inline constexpr std::string_view pmsetUsage = "usage: pmset -g | pmset -a disablesleep 0|1\n";

/// `pmset -g` lists; `pmset -a disablesleep 0|1` switches; anything else is usage.
/// `arguments` excludes argv[0].
PmsetRequest parsePmsetArguments(const std::vector<std::string_view>& arguments);

/// The settings listing in the platform's form; the SleepDisabled line appears only while
/// sleep is switched off, which is what the helper reads.
std::string powerSettingsListing(bool sleepDisabled);

} // namespace orvanta
