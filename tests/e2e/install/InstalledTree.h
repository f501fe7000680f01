#pragma once

#include "tests/support/ProgramRun.h"

#include <filesystem>
#include <string>

namespace orvanta::test {

/// A build tree installed as a packager does: `cmake --install` with DESTDIR set, so that
/// folders configured as absolute paths land below the staging folder too.
class InstalledTree {
public:
    InstalledTree(std::filesystem::path stage, std::string prefix)
        : stage_(std::move(stage)), prefix_(std::move(prefix)) {}

    /// Installs `buildDir` below the staging folder.
    ProgramResult install(const std::string& buildDir) const;

    /// Where an installed path is: `folder` may be relative to the prefix or absolute.
    std::filesystem::path operator()(const std::string& folder, const std::string& file) const;

private:
    std::filesystem::path stage_;
    std::string prefix_;
};

/// The installed orvanta-app (in `bin`) started in a private home with no bus to reach, then
/// the installed orvantactl starting, reading, stopping and reading a session through the
/// installed opener; fails the calling test at the first difference.
void expectInstalledToolDrivesApp(const std::filesystem::path& bin);

} // namespace orvanta::test
