#pragma once

#include <filesystem>
#include <string_view>

namespace orvanta {

/// The install folders that hold our programs: the programs people run, the root daemon, and
/// the stand-in system programs.
enum class InstallFolder { bin, sbin, libexec };

/// Where each install folder lies relative to the install prefix.
struct InstallLayout {
    std::string_view bin;
    std::string_view sbin;
    std::string_view libexec;

    std::filesystem::path folder(InstallFolder which) const;

    /// The program `name` in folder `to`, seen from `fromDirectory`, which is the folder `from`:
    /// up from there to the prefix, then down to `to`. Purely lexical.
    std::filesystem::path locate(const std::filesystem::path& fromDirectory, InstallFolder from,
                                 InstallFolder to, std::string_view name) const;
};

} // namespace orvanta
