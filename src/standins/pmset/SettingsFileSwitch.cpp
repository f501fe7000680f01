/*
 * Keeps the sleep setting as one short line in a file under folder_. Writing replaces the file
 * with one of two fixed texts. Reading opens it, checks type, owner and mode on the open
 * descriptor, and compares the content with the same two texts. Failures met on either path are
 * thrown as PmsetError naming the file.
 */
#include "SettingsFileSwitch.h"

#include "OwnedFolder.h"
#include "platform/base/DescriptorIo.h"
#include "platform/base/FileDescriptor.h"
#include "platform/files/AtomicReplace.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace orvanta {
namespace {

constexpr const char* fileName = "power-settings";
constexpr std::string_view sleepOn = "disablesleep 0\n";
constexpr std::string_view sleepOff = "disablesleep 1\n";

} // namespace

SettingsFileSwitch::SettingsFileSwitch(std::filesystem::path folder, uid_t owner)
    : folder_(std::move(folder)), owner_(owner) {}

bool SettingsFileSwitch::sleepDisabled() {
    const std::filesystem::path file = folder_ / fileName;
    const std::string prefix = "cannot read " + file.string() + ": ";
    // O_NONBLOCK keeps a FIFO under this name from hanging the open, and O_NOFOLLOW makes a
    // symlink fail here with an error instead of being read.
    const FileDescriptor opened{
        ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
    if (opened.get() < 0) {
        if (errno == ENOENT) {
            // Nothing has been switched yet, which counts as sleep being allowed; a missing folder
            // gives the same ENOENT.
            return false;
        }
        throw PmsetError(prefix + std::strerror(errno));
    }
    struct stat status {};
    if (::fstat(opened.get(), &status) != 0) {
        throw PmsetError(prefix + std::strerror(errno));
    }
    // Only the owner (root) can have written a regular file that nobody else can change.
    if (!S_ISREG(status.st_mode) || status.st_uid != owner_ || (status.st_mode & 0022) != 0) {
        // Mode 0644 passes, since 0644 & 0022 is 0; mode 0664 leaves 0020 and ends here.
        throw PmsetError(prefix + "not a regular root-owned file");
    }
    // One byte more than the longest valid content is enough to refuse anything else.
    const ReadResult read = readAll(opened.get(), sleepOff.size());
    if (read.error != 0) {
        throw PmsetError(prefix + std::strerror(read.error));
    }
    if (read.bytes == sleepOff) {
        return true;
    }
    if (read.bytes == sleepOn) {
        return false;
    }
    throw PmsetError(prefix + "unexpected content");
}

void SettingsFileSwitch::setSleepDisabled(bool disabled) {
    const std::filesystem::path file = folder_ / fileName;
    try {
        // Neither 0755 nor 0644 has a bit of 0022, so the file written here meets the mode check
        // in sleepDisabled.
        OwnedFolder folder(folder_, owner_, 0755);
        replaceFileAtomically(folder.descriptor(), fileName, disabled ? sleepOff : sleepOn, 0644);
    } catch (const std::exception& error) {
        throw PmsetError("cannot write " + file.string() + ": " + error.what());
    }
}

} // namespace orvanta
