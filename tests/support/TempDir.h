#pragma once

#include <filesystem>

namespace orvanta::test {

/// A private folder (mode 0700) under $TMPDIR or /tmp, removed with everything in it when the
/// object goes away.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

} // namespace orvanta::test
