#pragma once

#include "SdBus_linux.h"

#include <string>

namespace orvanta {

/// What a method call came back with: the reply, or the error that took its place.
struct BusReply {
    sdbus::Message reply;
    /// Negative errno when the call failed (-ETIMEDOUT when no answer came within the limit);
    /// the error's name and message then say more.
    int status = 0;
    std::string errorName;
    std::string errorMessage;

    bool ok() const { return status >= 0; }
};

} // namespace orvanta
