#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace orvanta::test {

/// The whole of `file`, byte for byte; none when it cannot be opened.
std::optional<std::string> fileText(const std::filesystem::path& file);

} // namespace orvanta::test
