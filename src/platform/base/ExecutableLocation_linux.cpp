/*
 * Finds programs installed next to the running one: the folder of the executable is read from the
 * kernel's link and handed to the configured layout, which works out the way from there.
 */
#include "ConfiguredInstallLayout.h"
#include "ExecutableLocation.h"
#include "SystemError.h"

#include <cerrno>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace orvanta {

std::filesystem::path executableDirectory() {
    std::vector<char> buffer(256);
    for (;;) {
        ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0) {
            throwSystemError("readlink /proc/self/exe", errno);
        }
        // readlink cuts a long path without an error, so a result that fills the buffer may be
        // incomplete: 256 bytes in a buffer of 256 means another try with 512.
        if (static_cast<size_t>(length) < buffer.size()) {
            return std::filesystem::path(std::string(buffer.data(), length)).parent_path();
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::filesystem::path installedProgram(std::string_view name, InstallFolder from,
                                       InstallFolder to) {
    return configuredInstallLayout.locate(executableDirectory(), from, to, name);
}

std::filesystem::path libexecProgram(std::string_view name, InstallFolder from) {
    return installedProgram(name, from, InstallFolder::libexec);
}

} // namespace orvanta
