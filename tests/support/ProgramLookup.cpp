/*
 * Tries the PATH folders from left to right and returns the first candidate that access() reports
 * as executable.
 */
#include "ProgramLookup.h"

#include <cstdlib>
#include <sstream>
#include <unistd.h>

namespace orvanta::test {

std::optional<std::string> findOnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    // Only an unset PATH falls back to these two; one set to nothing finds no program.
    std::istringstream folders(path != nullptr ? path : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        if (folder.empty()) {
            continue;
        }
        std::string candidate = folder + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return std::nullopt;
}

} // namespace orvanta::test
