/*
 * Copies a file's stream buffer into a string; an empty file gives an empty string, not none.
 */
#include "FileText.h"

#include <fstream>
#include <sstream>

namespace orvanta::test {

std::optional<std::string> fileText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

} // namespace orvanta::test
