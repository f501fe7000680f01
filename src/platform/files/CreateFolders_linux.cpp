/*
 * Recurses up to the nearest existing folder, then creates the missing ones on the way back down.
 */
#include "CreateFolders.h"
#include "platform/base/SystemError.h"

#include <cerrno>
#include <string>
#include <sys/stat.h>
#include <system_error>

namespace orvanta {

void createFolders(const std::filesystem::path& folder, mode_t mode) {
    std::error_code error;
    if (folder.empty() || std::filesystem::is_directory(folder, error)) {
        return;
    }
    createFolders(folder.parent_path(), mode);
    // Another process may have created it since the check above, so EEXIST counts as done.
    if (::mkdir(folder.c_str(), mode) != 0 && errno != EEXIST) {
        throwSystemError("cannot create " + folder.string(), errno);
    }
}

} // namespace orvanta
