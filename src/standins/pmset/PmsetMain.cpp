#include "PmsetMain.h"

#include "PmsetCommand.h"
#include "SleepSwitchChoice.h"
#include "SwitchLock.h"
#include "SystemdManager.h"
#include "UnitStates.h"
#include "platform/power/PowerCommandLock.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <unistd.h>

namespace orvanta {
namespace {

// The helper kills a run after 3 s; the whole run, every call to systemd included, ends well
// before that, so a failure is reported as one and not as a killed child.
constexpr std::chrono::milliseconds runBudget{2000};
constexpr std::chrono::milliseconds busCallBound{1000};

int fail(const std::string& message) {
    std::fprintf(stderr, "pmset: %s\n", message.c_str());
    return 1;
}

} // namespace

int runPmset(const std::vector<std::string_view>& arguments) {
    PmsetRequest request = parsePmsetArguments(arguments);
    if (request.kind == PmsetRequest::Kind::usage) {
        std::fputs(pmsetUsage.data(), stderr);
        return 1;
    }
    if (request.kind == PmsetRequest::Kind::switchSleep && ::geteuid() != 0) {
        return fail("changing settings requires root");
    }
    try {
        auto deadline = std::chrono::steady_clock::now() + runBudget;
        BusSystemdManager systemd(deadline);
        BusUnitStates states(busCallBound);
        auto backend = chooseSleepSwitch(states, systemd);
        if (request.kind == PmsetRequest::Kind::list) {
            const std::string listing = powerSettingsListing(backend->sleepDisabled());
            if (std::fputs(listing.c_str(), stdout) < 0 || std::fflush(stdout) != 0) {
                return fail(std::string("cannot write the listing: ") + std::strerror(errno));
            }
            return 0;
        }
        SwitchLock lock(powerCommandLockPath(), deadline);
        backend->setSleepDisabled(request.disableSleep);
        return 0;
    } catch (const std::exception& error) {
        return fail(error.what());
    }
}

} // namespace orvanta
