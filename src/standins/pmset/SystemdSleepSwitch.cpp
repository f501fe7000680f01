/*
 * Makes both switches recoverable through a record on disk. Switching off reads the record and the
 * target states, writes the new record, then masks, installs the drop-in and notifies logind.
 * Switching on removes the masks and the drop-in, notifies logind, and deletes the record last.
 * Both read the old record before changing any mask, so an unreadable one stops them with the
 * masks as they were. sleepDisabled ignores the record and looks only at the states systemd
 * reports.
 */
#include "SystemdSleepSwitch.h"

#include "OwnedFolder.h"
#include "SleepMasks.h"
#include "platform/base/DescriptorIo.h"
#include "platform/base/FileDescriptor.h"
#include "platform/files/AtomicReplace.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace orvanta {
namespace {

constexpr std::string_view dropInText =
    "# Made by Orvanta's power-management stand-in while sleep is switched off, and removed\n"
    "# when it is switched back on: closing the lid is not even attempted as a suspend.\n"
    "[Login]\n"
    "HandleLidSwitch=ignore\n"
    "HandleLidSwitchExternalPower=ignore\n"
    "HandleLidSwitchDocked=ignore\n";

// The record names five units of a few dozen bytes each.
constexpr std::size_t memoryLimit = 4096;

std::string readWhole(int fd, const std::string& shown) {
    ReadResult read = readAll(fd, memoryLimit);
    if (read.error != 0) {
        throw PmsetError("cannot read " + shown + ": " + std::strerror(read.error));
    }
    if (read.tooLarge) {
        throw PmsetError("cannot read " + shown + ": too large");
    }
    return std::move(read.bytes);
}

} // namespace

SystemdSleepSwitch::SystemdSleepSwitch(UnitStates& states, SystemdManager& systemd,
                                       SystemdSwitchPlaces places)
    : states_(states), systemd_(systemd), places_(std::move(places)) {}

std::vector<std::string> SystemdSleepSwitch::targetStates() {
    std::vector<std::string> loads;
    for (const auto& state : states_.read({sleepTargets.begin(), sleepTargets.end()})) {
        loads.push_back(state.load);
    }
    // A missing or empty state must not pass on as "not masked": sleepDisabled would then answer
    // false, and switchOff would plan and record a mask, without knowing the real state.
    if (loads.size() != sleepTargets.size() ||
        std::any_of(loads.begin(), loads.end(), [](const auto& load) { return load.empty(); })) {
        throw PmsetError("systemd did not report the state of every sleep target");
    }
    return loads;
}

bool SystemdSleepSwitch::sleepDisabled() {
    // Four masked targets out of five still give false, since the fifth can put the machine to
    // sleep.
    return allTargetsMasked(targetStates());
}

void SystemdSleepSwitch::reloadLogind() {
    // A logind that is not running reads the drop-ins when it starts; there is nothing to tell.
    auto logind = states_.read({"systemd-logind.service"});
    // Only a definite "inactive" or "failed" skips the signal; with no entry or any other state,
    // logind is signalled and a failure to do so is reported.
    if (logind.size() == 1 && (logind[0].active == "inactive" || logind[0].active == "failed")) {
        return;
    }
    systemd_.hangUp("systemd-logind.service");
}

std::optional<std::vector<std::string>> SystemdSleepSwitch::rememberedMasks(int folder) {
    const std::string shown = (places_.memoryFolder / memoryName).string();
    // Opened relative to the folder's descriptor, so the record is looked up in the folder already
    // held even if its path changes meanwhile.
    int fd = ::openat(folder, memoryName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) {
            // No record differs from a record with no masks: the second is an empty list, and
            // switchOn still reloads logind for it.
            return std::nullopt;
        }
        throw PmsetError("cannot read " + shown + ": " + std::strerror(errno));
    }
    const FileDescriptor owned(fd);
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        throw PmsetError("cannot read " + shown + ": " + std::strerror(errno));
    }
    if (!S_ISREG(status.st_mode) || status.st_uid != places_.owner ||
        (status.st_mode & 0077) != 0) {
        // Mode 0600 passes; 0640 leaves 0040 after the mask with 0077 and is refused.
        throw PmsetError("cannot read " + shown + ": not a regular root-only file");
    }
    try {
        return parseMaskMemory(readWhole(fd, shown));
    } catch (const PmsetError& error) {
        throw PmsetError("cannot read " + shown + ": " + error.what());
    }
}

void SystemdSleepSwitch::setSleepDisabled(bool disabled) {
    if (disabled) {
        switchOff();
    } else {
        switchOn();
    }
}

void SystemdSleepSwitch::switchOff() {
    OwnedFolder memory(places_.memoryFolder, places_.owner, 0700);
    auto remembered = rememberedMasks(memory.descriptor());
    SwitchOffPlan plan =
        planSwitchOff(targetStates(), remembered.value_or(std::vector<std::string>{}));
    // Remembered before anything is made, so that a run that stops at any point leaves only
    // what switching on undoes; the record's presence also says that logind must be reloaded
    // when switching on.
    try {
        // Written even when plan.remember is empty, as when others masked all five targets: the
        // drop-in still has to be undone later.
        replaceFileAtomically(memory.descriptor(), memoryName, maskMemoryText(plan.remember), 0600);
    } catch (const std::system_error& error) {
        throw PmsetError("cannot write " + (places_.memoryFolder / memoryName).string() + ": " +
                         error.what());
    }
    // A second switching off in a row finds the five targets masked and remembered, so there is
    // nothing to mask and the manager is not asked to reload.
    if (!plan.toMask.empty()) {
        systemd_.maskUntilReboot(plan.toMask);
    }
    OwnedFolder dropIns(places_.logindDropIns, places_.owner, 0755);
    try {
        replaceFileAtomically(dropIns.descriptor(), dropInName, dropInText, 0644);
    } catch (const std::system_error& error) {
        throw PmsetError("cannot write " + (places_.logindDropIns / dropInName).string() + ": " +
                         error.what());
    }
    reloadLogind();
}

void SystemdSleepSwitch::switchOn() {
    OwnedFolder memory(places_.memoryFolder, places_.owner, 0700);
    auto remembered = rememberedMasks(memory.descriptor());
    // When this throws, the record is still there, so switching on can be tried again with the
    // same list.
    if (remembered && !remembered->empty()) {
        systemd_.unmaskUntilReboot(*remembered);
    }
    OwnedFolder dropIns(places_.logindDropIns, places_.owner, 0755);
    // A drop-in that is already gone is no failure: an earlier run may have removed it, or stopped
    // before writing it.
    bool removed = ::unlinkat(dropIns.descriptor(), dropInName, 0) == 0;
    if (!removed && errno != ENOENT) {
        throw PmsetError("cannot remove " + (places_.logindDropIns / dropInName).string() + ": " +
                         std::strerror(errno));
    }
    // A record left by a run that stopped after writing the drop-in, or after removing it but
    // before logind read that, also asks for a reload.
    if (removed || remembered) {
        reloadLogind();
    }
    // Forgotten only after the masks, drop-in and logind are dealt with; deleted sooner, a failure
    // in those steps would leave masks that no later run knows to be its own.
    if (remembered && ::unlinkat(memory.descriptor(), memoryName, 0) != 0 && errno != ENOENT) {
        throw PmsetError("cannot remove " + (places_.memoryFolder / memoryName).string() + ": " +
                         std::strerror(errno));
    }
}

} // namespace orvanta
