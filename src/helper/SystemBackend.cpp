#include "SystemBackend.h"

#include "BoundedCommand.h"
#include "closedlid/ClosedLidFailure.h"
#include "closedlid/ClosedLidPowerSettings.h"
#include "platform/base/DescriptorIo.h"
#include "platform/base/ExecutableLocation.h"
#include "platform/base/FileDescriptor.h"
#include "platform/base/SystemError.h"
#include "platform/files/AtomicReplace.h"
#include "platform/files/TrustedFolder.h"
#include "platform/power/PowerCommandLock.h"

#include <cerrno>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace orvanta {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view recoveryContents = "orvanta-restore-sleep-v1\n";
constexpr const char* recordName = "restore-sleep";
constexpr std::string_view leftoverFolderLine =
    "Orvanta closed-lid recovery record cannot be saved: a folder that is not empty is in the "
    "way of .restore-sleep.new.";

[[noreturn]] void unavailable() {
    throw ClosedLidError(ClosedLidFailure::unavailable);
}

/// Creates the directory when nothing is there, then makes sure it can be trusted.
void checkDirectory(const fs::path& path, std::uint32_t expectedOwnerID) {
    try {
        openTrustedFolder(path, expectedOwnerID, 0700);
    } catch (const UntrustedFolder&) {
        unavailable();
    }
}

bool trustedRecord(const struct stat& status, std::uint32_t expectedOwnerID) {
    return S_ISREG(status.st_mode) && status.st_uid == expectedOwnerID &&
           (status.st_mode & 0077) == 0 &&
           status.st_size == static_cast<off_t>(recoveryContents.size());
}

} // namespace

fs::path SystemBackend::recoveryDirectory() {
#if defined(__APPLE__)
    return "/Library/Application Support/Orvanta/ClosedLid";
#else
    return "/var/lib/orvanta/ClosedLid";
#endif
}

fs::path SystemBackend::powerCommand() {
#if defined(__APPLE__)
    return "/usr/bin/pmset";
#else
    return libexecProgram("pmset", InstallFolder::sbin);
#endif
}

fs::path SystemBackend::powerCommandLock() {
    return powerCommandLockPath();
}

std::string SystemBackend::pmset(const std::vector<std::string>& arguments) {
    return runLockedCommand(powerCommand(), arguments, powerCommandLock());
}

SystemBackend::SystemBackend(fs::path directory, std::uint32_t expectedOwnerID,
                             PowerCommandRunner runPowerCommand, Log log)
    : directory_(std::move(directory)), expectedOwnerID_(expectedOwnerID),
      runPowerCommand_(runPowerCommand ? std::move(runPowerCommand) : PowerCommandRunner(pmset)),
      log_(std::move(log)) {
    // "/a/b/" names the folder b, whose parent is /a.
    if (!directory_.has_filename()) {
        directory_ = directory_.parent_path();
    }
    checkDirectory(directory_.parent_path(), expectedOwnerID_);
    checkDirectory(directory_, expectedOwnerID_);
}

fs::path SystemBackend::recordPath() const {
    return directory_ / recordName;
}

bool SystemBackend::sleepDisabled() {
    return ClosedLidPowerSettings::sleepDisabled(runPowerCommand_({"-g"}));
}

void SystemBackend::setSleepDisabled(bool disabled) {
    runPowerCommand_({"-a", "disablesleep", disabled ? "1" : "0"});
}

bool SystemBackend::hasRecoveryRecord() {
    fs::path path = recordPath();
    struct stat entry {};
    if (lstat(path.c_str(), &entry) != 0) {
        if (errno == ENOENT) {
            return false;
        }
        throwSystemError("cannot examine " + path.string(), errno);
    }
    if (S_ISLNK(entry.st_mode)) {
        // A link to nothing is no record; a link to anything else is not to be trusted.
        struct stat target {};
        if (stat(path.c_str(), &target) != 0 && errno == ENOENT) {
            return false;
        }
        unavailable();
    }
    if (!trustedRecord(entry, expectedOwnerID_)) {
        unavailable();
    }
    recordExamined();

    FileDescriptor file(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0) {
        throwSystemError("cannot open " + path.string(), errno);
    }
    // The checks above must hold for the file actually opened, not for one that took its
    // place in between.
    struct stat opened {};
    if (fstat(file.get(), &opened) != 0) {
        throwSystemError("cannot examine " + path.string(), errno);
    }
    if (opened.st_dev != entry.st_dev || opened.st_ino != entry.st_ino ||
        !trustedRecord(opened, expectedOwnerID_)) {
        unavailable();
    }

    // Anything longer than the record's content is not the record.
    const ReadResult read = readAll(file.get(), recoveryContents.size());
    if (read.error != 0) {
        throwSystemError("cannot read " + path.string(), read.error);
    }
    if (read.bytes != recoveryContents) {
        unavailable();
    }
    return true;
}

void SystemBackend::saveRecoveryRecord() {
    checkDirectory(directory_.parent_path(), expectedOwnerID_);
    checkDirectory(directory_, expectedOwnerID_);
    removeLeftoverFolder(directory_ / auxiliaryFileName(recordName));

    FileDescriptor folder(
        open(directory_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.get() < 0) {
        unavailable();
    }
    // Private from its first moment, never written through a link, on disk with its folder
    // entry before this returns: a crash leaves either no record or a whole one.
    replaceFileAtomically(folder.get(), recordName, recoveryContents, 0600);
}

void SystemBackend::removeLeftoverFolder(const fs::path& auxiliary) {
    struct stat entry {};
    if (lstat(auxiliary.c_str(), &entry) != 0 || !S_ISDIR(entry.st_mode)) {
        return;
    }
    // A folder there (left by hand, or by something other than this helper) would make every
    // save fail; an empty one holds nothing and goes.
    if (rmdir(auxiliary.c_str()) == 0) {
        return;
    }
    int error = errno;
    if (log_ && !leftoverLogged_) {
        leftoverLogged_ = true;
        log_(leftoverFolderLine);
    }
    throwSystemError("cannot remove " + auxiliary.string(), error);
}

void SystemBackend::clearRecoveryRecord() {
    fs::path path = recordPath();
    // unlink, not a recursive removal: whatever is at the path must not be a folder tree.
    if (unlink(path.c_str()) != 0) {
        throwSystemError("cannot remove " + path.string(), errno);
    }
}

} // namespace orvanta
