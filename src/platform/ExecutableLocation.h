#pragma once

#include <filesystem>
#include <string_view>

namespace orvanta {

/// The folder that holds the running executable, read from /proc/self/exe.
/// Throws std::system_error when the link cannot be read.
std::filesystem::path executableDirectory();

/// Where a stand-in system program lives: ../libexec/orvanta/<name> beside the running
/// executable's folder, the same in the build tree and in an installed prefix.
std::filesystem::path libexecProgram(std::string_view name);

} // namespace orvanta
