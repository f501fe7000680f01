/*
 * Makes a uniquely named folder under TMPDIR, or /tmp when that is unset or empty, and removes it
 * with its contents on destruction.
 */
#include "TempDir.h"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

namespace orvanta::test {

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/orvanta-test-XXXXXX";
    // mkdtemp writes the chosen name over the X's in `pattern`.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::system_error(errno, std::generic_category(), "mkdtemp");
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

} // namespace orvanta::test
