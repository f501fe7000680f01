/*
 * Works out the path from one install folder to a program in another by path arithmetic alone,
 * without looking at the disk.
 */
#include "InstallLayout.h"

#include <stdexcept>

namespace orvanta {

std::filesystem::path InstallLayout::folder(InstallFolder which) const {
    switch (which) {
    case InstallFolder::bin:
        return bin;
    case InstallFolder::sbin:
        return sbin;
    case InstallFolder::libexec:
        return libexec;
    }
    throw std::logic_error("unknown install folder");
}

std::filesystem::path InstallLayout::locate(const std::filesystem::path& fromDirectory,
                                            InstallFolder from, InstallFolder to,
                                            std::string_view name) const {
    std::filesystem::path prefix = fromDirectory;
    // One ".." for each real part of the folder: from /opt/a/bin with folders "bin" and "libexec",
    // the path /opt/a/bin/../libexec/name is normalized to /opt/a/libexec/name.
    for (const auto& part : folder(from).lexically_normal()) {
        // An empty or "." folder is the prefix itself.
        if (!part.empty() && part != ".") {
            prefix /= "..";
        }
    }
    return (prefix / folder(to) / name).lexically_normal();
}

} // namespace orvanta
