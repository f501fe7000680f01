#pragma once

#include <optional>
#include <string>

namespace orvanta::test {

/// The first executable file called `name` in the folders of $PATH, if any.
std::optional<std::string> findOnPath(const std::string& name);

} // namespace orvanta::test
