#pragma once

#include <filesystem>
#include <sys/types.h>

namespace orvanta {

/// Creates `folder` and every missing folder above it, each with `mode` as the umask leaves it;
/// folders that are there already, or links to them, are kept as they are. Throws
/// std::system_error when one cannot be created.
void createFolders(const std::filesystem::path& folder, mode_t mode);

} // namespace orvanta
