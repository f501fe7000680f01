#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta {

/// The units through which systemd puts the machine to sleep. With all of them masked, sleep
/// is impossible, whoever masked them.
inline constexpr std::array<std::string_view, 5> sleepTargets = {
    "sleep.target", "suspend.target", "hibernate.target", "hybrid-sleep.target",
    "suspend-then-hibernate.target"};

/// The unit file state of each of sleepTargets, in that order, from the output of
/// `systemctl is-enabled` given those units. Throws PmsetError unless there is exactly one
/// state word per target (systemctl prints nothing for a unit whose state it cannot tell).
std::vector<std::string> parseUnitFileStates(std::string_view output);

/// "masked" (a lasting mask) or "masked-runtime" (one that ends at reboot).
bool isMaskedState(std::string_view state);

/// Whether every target is masked; `states` as parseUnitFileStates returns them.
bool allTargetsMasked(const std::vector<std::string>& states);

/// What switching sleep off does, given the states now and the masks this stand-in already
/// remembers making.
struct SwitchOffPlan {
    /// The targets masked by nobody: these get a runtime mask.
    std::vector<std::string> toMask;
    /// What to remember before masking: the masks made before plus those to make, so that a
    /// run that stops half way leaves nothing that switching on cannot undo.
    std::vector<std::string> remember;
};
SwitchOffPlan planSwitchOff(const std::vector<std::string>& states,
                            const std::vector<std::string>& remembered);

/// The text of the file that remembers which masks this stand-in made: a version line, then
/// one target a line, in sleepTargets order.
std::string maskMemoryText(const std::vector<std::string>& masks);

/// The masks that `text` remembers. Throws PmsetError for anything that maskMemoryText cannot
/// have written (another version, a unit that is not one of sleepTargets, a repeated one).
std::vector<std::string> parseMaskMemory(std::string_view text);

} // namespace orvanta
