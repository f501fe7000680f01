#pragma once

#include "InstallLayout.h"

#include <filesystem>
#include <string_view>

namespace orvanta {

/// The folder that holds the running executable, read from /proc/self/exe.
/// Throws std::system_error when the link cannot be read.
std::filesystem::path executableDirectory();

/// The program `name` in folder `to`, found from the running executable, which lives in `from`,
/// by the configured install layout: the same in the build tree, which mirrors that layout, as
/// in an installed prefix.
std::filesystem::path installedProgram(std::string_view name, InstallFolder from, InstallFolder to);

/// Where a stand-in system program lives, found from the running executable in `from`.
std::filesystem::path libexecProgram(std::string_view name,
                                     InstallFolder from = InstallFolder::bin);

} // namespace orvanta
