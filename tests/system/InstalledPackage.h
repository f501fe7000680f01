#pragma once

#include "OrvantaInContainer.h"
#include "SystemContainer.h"

#include <string>
#include <sys/types.h>
#include <vector>

namespace orvanta::test {

/// A booted overlay system that can see the package that scripts/package built, with the
/// host's policy against starting services taken away; the host is checked to have no package
/// before and after. Skips where there is no package or no container can boot.
class PackageSystemTest : public SystemContainerTest {
protected:
    inline static const std::string helperUnit = "OrvantaClosedLidHelper.service";

    SystemContainer::Options containerOptions() const override;
    void SetUp() override;
    void TearDown() override;

    /// Runs a package command (dpkg, apt-get) with room for a loaded machine.
    ProgramResult packageCommand(const std::vector<std::string>& args) const;
    /// The package file as the container sees it.
    static std::string packageInside();
    /// apt-get install of the package, the one way the tests install it.
    ProgramResult installPackage() const;
};

/// The package installed by apt-get, its helper serving a laptop on its charger whose sleep
/// logind would carry out.
class InstalledPackageTest : public PackageSystemTest {
protected:
    inline static const std::string app = "/usr/bin/orvanta-app";
    inline static const std::string dropIn = "/run/systemd/logind.conf.d/orvanta-power.conf";
    inline static const std::string maskMemory = "/run/orvanta-power/sleep-masks";

    void SetUp() override;

    std::string unitProperty(const std::string& property) const;
    /// The unit's state and the journal's last lines, for failure messages.
    std::string helperReport() const;

    /// A user with a home folder, in the group that the package's rule lets take logind's sleep
    /// lock, with no service manager of its own (no lingering, no login): the opener starts the
    /// app detached for it.
    void addUserWithoutServiceManager(const std::string& name, uid_t uid) const;
    SystemContainer::RunOptions as(const std::string& name, uid_t uid) const;
    /// The processes whose running program is `program`, as "user pid" lines, in pid order.
    std::string processesRunning(const std::string& program) const;
    bool orvantaLockHeld() const;

    /// What sleep was like before the package switched anything, taken in SetUp.
    SleepSwitches before;
};

} // namespace orvanta::test
