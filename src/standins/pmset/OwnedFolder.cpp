/*
 * Opens the folder during construction and rethrows a refusal as PmsetError with the same text;
 * any other exception passes through unchanged, so no object is left behind.
 */
#include "OwnedFolder.h"

#include "SleepSwitch.h"
#include "platform/files/TrustedFolder.h"

namespace orvanta {

namespace {

FileDescriptor openOwnedFolder(const std::filesystem::path& path, uid_t owner, mode_t mode) {
    try {
        return openTrustedFolder(path, owner, mode);
    } catch (const UntrustedFolder& refused) {
        throw PmsetError(refused.what());
    }
}

} // namespace

OwnedFolder::OwnedFolder(const std::filesystem::path& path, uid_t owner, mode_t mode)
    : path_(path), folder_(openOwnedFolder(path, owner, mode)) {}

} // namespace orvanta
