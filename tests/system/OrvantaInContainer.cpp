/*
 * Prepares a container for running the build's programs and reads back how sleep stands there.
 * Programs are copied out of the build mount and a laptop's power supplies are faked by bind
 * mounts. The state of the sleep targets and logind's answers are then gathered into one value,
 * which tests compare whole with the switched-off state or print on failure.
 */
#include "OrvantaInContainer.h"

#include "Logind.h"

#include <sstream>

namespace orvanta::test {

// The initialisers are positional: their order must follow the fields of BuiltPrograms, and since
// all are strings the compiler would not notice a swap.
BuiltPrograms builtPrograms() {
    return {SystemContainer::insideBuild(ORVANTA_SYSTEST_HELPER),
            SystemContainer::insideBuild(ORVANTA_SYSTEST_PMSET),
            SystemContainer::insideBuild(ORVANTA_SYSTEST_ORVANTACTL),
            SystemContainer::insideBuild(ORVANTA_SYSTEST_APP),
            SystemContainer::insideBuild(ORVANTA_SYSTEST_OPENER),
            SystemContainer::insideBuild(ORVANTA_SYSTEST_CLIENT)};
}

BuiltPrograms installPrograms(const SystemContainer& container) {
    BuiltPrograms built = builtPrograms();
    BuiltPrograms copies;
    auto copy = [&](const std::string& inside, std::string& copied) {
        // Cutting off the mount prefix keeps the rest of the path: buildMount + "/tools/x" becomes
        // /opt/orvanta-systest/tools/x. Every path passed in must therefore begin with buildMount.
        copied = copiesRoot + inside.substr(SystemContainer::buildMount.size());
        container.check(
            {"install", "-D", "-m", "0755", "-o", "root", "-g", "root", inside, copied});
    };
    copy(built.helper, copies.helper);
    copy(built.pmset, copies.pmset);
    copy(built.orvantactl, copies.orvantactl);
    copy(built.app, copies.app);
    copy(built.opener, copies.opener);
    copy(built.client, copies.client);
    return copies;
}

void fakeLaptopPower(const SystemContainer& container) {
    const std::string power = "/run/orvanta-systest/power";
    container.writeFile(power + "/AC/type", "Mains\n");
    container.writeFile(power + "/AC/online", "1\n");
    container.writeFile(power + "/BAT0/type", "Battery\n");
    container.writeFile(power + "/BAT0/capacity", "80\n");
    // The word "sh" fills $0, so the power folder arrives as $1. With set -e a failed mkdir or
    // first mount ends the script with an error instead of being hidden by a later success.
    container.check({"/bin/sh", "-c",
                     "set -e; mkdir -p /run/orvanta-systest/thermal; "
                     "mount --bind \"$1\" /sys/class/power_supply; "
                     "mount --bind /run/orvanta-systest/thermal /sys/class/thermal",
                     "sh", power});
}

SleepSwitches sleepSwitches(const SystemContainer& container) {
    SleepSwitches switches;
    for (const auto& target : sleepTargets) {
        // is-enabled exits with a failure status for a masked unit, which is an expected answer
        // here, so only the output is used.
        std::string state = container.run({"systemctl", "is-enabled", target}).out;
        // Without its newline the state can equal the plain "masked-runtime" that sleepSwitchedOff
        // holds.
        if (!state.empty() && state.back() == '\n') {
            state.pop_back();
        }
        switches.targets.push_back(state);
    }
    switches.handleLidSwitch = managerString(container, "HandleLidSwitch");
    switches.handleLidSwitchExternalPower =
        managerString(container, "HandleLidSwitchExternalPower");
    switches.handleLidSwitchDocked = managerString(container, "HandleLidSwitchDocked");
    switches.canSuspend = canSuspend(container);
    return switches;
}

SleepSwitches sleepSwitchedOff() {
    // One entry for each of sleepTargets, so a target added there is expected to be masked too;
    // the strings after it follow the field order of SleepSwitches.
    return {std::vector<std::string>(sleepTargets.size(), "masked-runtime"), "ignore", "ignore",
            "ignore", "no"};
}

std::string describe(const SleepSwitches& switches) {
    std::ostringstream text;
    // Names and states are paired by index, so targets must be in the order of sleepTargets and no
    // longer than it.
    for (std::size_t i = 0; i < switches.targets.size(); ++i) {
        text << sleepTargets[i] << " " << switches.targets[i] << "; ";
    }
    text << "HandleLidSwitch " << switches.handleLidSwitch << ", ExternalPower "
         << switches.handleLidSwitchExternalPower << ", Docked " << switches.handleLidSwitchDocked
         << "; CanSuspend " << switches.canSuspend;
    return text.str();
}

std::string journal(const SystemContainer& container, int lines) {
    return "the journal ends:\n" + container
                                       .run({"journalctl", "--no-pager", "-o", "short-monotonic",
                                             "-n", std::to_string(lines)})
                                       .out;
}

bool fileExists(const SystemContainer& container, const std::string& path) {
    // test -e follows symbolic links, so a dangling link counts as absent, as does any other
    // non-zero status.
    return container.run({"test", "-e", path}).status == 0;
}

} // namespace orvanta::test
