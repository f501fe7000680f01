#pragma once

#include <string>
#include <system_error>

namespace orvanta {

/// Throws std::system_error for the errno value `error`; its what() is `what`, a colon and the
/// system's own text for the error.
[[noreturn]] inline void throwSystemError(const std::string& what, int error) {
    throw std::system_error(error, std::generic_category(), what);
}

} // namespace orvanta
