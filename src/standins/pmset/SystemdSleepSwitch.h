#pragma once

#include "SleepSwitch.h"
#include "SystemdManager.h"
#include "UnitStates.h"

#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace orvanta {

/// Where the systemd backend keeps what it makes.
struct SystemdSwitchPlaces {
    /// Root-only (0700): the file sleep-masks, which remembers the masks made by this stand-in.
    /// It lives apart from the helper's own runtime folder, which systemd empties when the
    /// helper's service stops, and vanishes at reboot together with the runtime masks.
    std::filesystem::path memoryFolder = "/run/orvanta-power";
    /// logind's runtime drop-ins; ours is orvanta-power.conf.
    std::filesystem::path logindDropIns = "/run/systemd/logind.conf.d";
    /// The owner that both folders and the memory file must have.
    uid_t owner = 0;
};

/// The backend where systemd is the running init: sleep switched off means sleep is
/// impossible. Switching off gives every sleep target that nobody masked a runtime mask
/// (remembering which before it makes them) and puts a logind drop-in in place that makes
/// logind ignore the lid switch, then has systemd send logind SIGHUP so that it reads it (a
/// restart would end the desktop sessions). Switching on removes exactly the masks it
/// remembers and its drop-in, has logind reload, and forgets. What anyone else masked or
/// configured is never touched. The state read is the system's own: off when all targets are
/// masked, whoever masked them.
class SystemdSleepSwitch final : public SleepSwitch {
public:
    SystemdSleepSwitch(UnitStates& states, SystemdManager& systemd,
                       SystemdSwitchPlaces places = {});

    bool sleepDisabled() override;
    void setSleepDisabled(bool disabled) override;

    /// The drop-in's name: after numbered ones, so that it wins over an administrator's.
    static constexpr const char* dropInName = "orvanta-power.conf";
    static constexpr const char* memoryName = "sleep-masks";

private:
    std::vector<std::string> targetStates();
    /// The masks remembered; none when no switching off has been begun and not yet undone.
    std::optional<std::vector<std::string>> rememberedMasks(int folder);
    void reloadLogind();
    void switchOff();
    void switchOn();

    UnitStates& states_;
    SystemdManager& systemd_;
    SystemdSwitchPlaces places_;
};

} // namespace orvanta
