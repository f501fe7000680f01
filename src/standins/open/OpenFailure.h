#pragma once

#include <stdexcept>

namespace orvanta {

/// Why the URL could not be handed to the app; what() is the one line the opener prints.
class OpenFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace orvanta
