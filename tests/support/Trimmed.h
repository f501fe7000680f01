#pragma once

#include <string>

namespace orvanta::test {

/// `text` without the line feeds and spaces at its end, as a command's output or a file's line
/// is compared.
std::string trimmed(std::string text);

} // namespace orvanta::test
