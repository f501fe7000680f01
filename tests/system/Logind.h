#pragma once

// Part of the container harness's stable API (see SystemContainer.h).

#include "SystemContainer.h"

#include <string>
#include <sys/types.h>
#include <vector>

namespace orvanta::test {

/// One entry of logind's ListInhibitors.
struct Inhibitor {
    std::string what;
    std::string who;
    std::string why;
    std::string mode;
    uid_t uid = 0;
    pid_t pid = 0;
};

/// What logind in `container` answers, read over its system bus with busctl.
std::vector<Inhibitor> inhibitors(const SystemContainer& container);
/// A property of org.freedesktop.login1.Manager that is a string, e.g. HandleLidSwitch.
std::string managerString(const SystemContainer& container, const std::string& property);
/// CanSuspend's answer: "yes", "no", "challenge" or "na".
std::string canSuspend(const SystemContainer& container);
/// SuspendWithFlags(1) by root, which honours the block locks of other users.
ProgramResult suspendHonouringInhibitors(const SystemContainer& container);

} // namespace orvanta::test
