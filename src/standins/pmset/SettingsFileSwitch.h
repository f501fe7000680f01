#pragma once

#include "SleepSwitch.h"

#include <filesystem>
#include <sys/types.h>

namespace orvanta {

/// The backend where systemd is not the running init (containers, the mount-namespace tests,
/// the demo): the setting is the file power-settings in `folder`, holding "disablesleep 1\n"
/// or "disablesleep 0\n" (a missing file means 0), replaced atomically and readable by
/// everyone. Only a regular file owned by `owner` that group and others cannot write is
/// believed.
class SettingsFileSwitch final : public SleepSwitch {
public:
    explicit SettingsFileSwitch(std::filesystem::path folder, uid_t owner = 0);

    bool sleepDisabled() override;
    void setSleepDisabled(bool disabled) override;

    /// Where the machine keeps it: outside the helper's /var/lib/orvanta, which the helper
    /// makes 0700, so that any user can read it.
    static std::filesystem::path defaultFolder() { return "/var/lib/orvanta-power"; }

private:
    std::filesystem::path folder_;
    uid_t owner_;
};

} // namespace orvanta
