#include "SystemBackend.h"

#include "BoundedCommand.h"
#include "ClosedLidFailure.h"
#include "ClosedLidPowerSettings.h"
#include "ExecutableLocation.h"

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
// Written in full and flushed before it takes the record's place, so the record is never
// partial; a leftover from a crash is removed by the next save.
constexpr const char* auxiliaryName = ".restore-sleep.new";

[[noreturn]] void fileSystemFailure(const char* what, const fs::path& path, int error = errno) {
    throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

[[noreturn]] void unavailable() {
    throw ClosedLidError(ClosedLidFailure::unavailable);
}

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0)
            close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

/// Creates the directory when nothing is there, then makes sure it can be trusted.
void checkDirectory(const fs::path& path, std::uint32_t expectedOwnerID) {
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0) {
        if (errno != ENOENT)
            fileSystemFailure("cannot examine", path);
        if (mkdir(path.c_str(), 0700) != 0) {
            if (errno != EEXIST)
                fileSystemFailure("cannot create directory", path);
        } else if (chmod(path.c_str(), 0700) != 0) {
            // mkdir honours the umask; the mode must be 0700 whatever it is.
            fileSystemFailure("cannot set permissions of", path);
        }
        if (lstat(path.c_str(), &status) != 0)
            fileSystemFailure("cannot examine", path);
    }
    if (!S_ISDIR(status.st_mode) || status.st_uid != expectedOwnerID ||
        (status.st_mode & 0022) != 0)
        unavailable();
}

bool trustedRecord(const struct stat& status, std::uint32_t expectedOwnerID) {
    return S_ISREG(status.st_mode) && status.st_uid == expectedOwnerID &&
           (status.st_mode & 0077) == 0 &&
           status.st_size == static_cast<off_t>(recoveryContents.size());
}

void writeAll(int fd, std::string_view bytes, const fs::path& path) {
    while (!bytes.empty()) {
        ssize_t written = write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            fileSystemFailure("cannot write", path);
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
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

std::string SystemBackend::pmset(const std::vector<std::string>& arguments) {
    return runBoundedCommand(powerCommand(), arguments);
}

SystemBackend::SystemBackend(fs::path directory, std::uint32_t expectedOwnerID,
                             PowerCommandRunner runPowerCommand)
    : directory_(std::move(directory)), expectedOwnerID_(expectedOwnerID),
      runPowerCommand_(std::move(runPowerCommand)) {
    // "/a/b/" names the folder b, whose parent is /a.
    if (!directory_.has_filename())
        directory_ = directory_.parent_path();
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
        if (errno == ENOENT)
            return false;
        fileSystemFailure("cannot examine", path);
    }
    if (S_ISLNK(entry.st_mode)) {
        // A link to nothing is no record; a link to anything else is not to be trusted.
        struct stat target {};
        if (stat(path.c_str(), &target) != 0 && errno == ENOENT)
            return false;
        unavailable();
    }
    if (!trustedRecord(entry, expectedOwnerID_))
        unavailable();

    Descriptor file(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0)
        fileSystemFailure("cannot open", path);
    // The checks above must hold for the file actually opened, not for one that took its
    // place in between.
    struct stat opened {};
    if (fstat(file.get(), &opened) != 0)
        fileSystemFailure("cannot examine", path);
    if (opened.st_dev != entry.st_dev || opened.st_ino != entry.st_ino ||
        !trustedRecord(opened, expectedOwnerID_))
        unavailable();

    std::string bytes;
    char buffer[64];
    for (;;) {
        ssize_t count = read(file.get(), buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            fileSystemFailure("cannot read", path);
        }
        if (count == 0)
            break;
        bytes.append(buffer, static_cast<std::size_t>(count));
        if (bytes.size() > recoveryContents.size())
            break;
    }
    if (bytes != recoveryContents)
        unavailable();
    return true;
}

void SystemBackend::saveRecoveryRecord() {
    fs::path path = recordPath();
    fs::path auxiliary = directory_ / auxiliaryName;

    if (unlink(auxiliary.c_str()) != 0 && errno != ENOENT)
        fileSystemFailure("cannot remove", auxiliary);
    // Created exclusively, never through a link, and private from the first moment.
    int fd = open(auxiliary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        fileSystemFailure("cannot create", auxiliary);
    Descriptor file(fd);
    try {
        // The umask may have narrowed the creation mode.
        if (fchmod(file.get(), 0600) != 0)
            fileSystemFailure("cannot set permissions of", auxiliary);
        writeAll(file.get(), recoveryContents, auxiliary);
        // The content is on disk before the name points at it, so a crash leaves either no
        // record or a whole one.
        if (fsync(file.get()) != 0)
            unavailable();
        if (rename(auxiliary.c_str(), path.c_str()) != 0)
            fileSystemFailure("cannot replace", path);
    } catch (...) {
        unlink(auxiliary.c_str());
        throw;
    }

    Descriptor folder(open(directory_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.get() < 0)
        unavailable();
    if (fsync(folder.get()) != 0)
        unavailable();
}

void SystemBackend::clearRecoveryRecord() {
    fs::path path = recordPath();
    // unlink, not a recursive removal: whatever is at the path must not be a folder tree.
    if (unlink(path.c_str()) != 0)
        fileSystemFailure("cannot remove", path);
}

} // namespace orvanta
