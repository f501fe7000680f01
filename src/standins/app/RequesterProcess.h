#pragma once

#include "platform/base/FileDescriptor.h"

#include <sys/types.h>

namespace orvanta {

/// The program that waits for the answer to a request: the parent of the opener process at
/// the other end of a URL handler connection (the command-line tool, which reads the receipt
/// once the opener has returned).
struct RequesterProcess {
    pid_t pid = -1;
    /// Becomes readable when the process ends; holds none when it could not be opened.
    FileDescriptor descriptor{};
};

/// The requester behind the connected socket `connection`; pid -1 and no descriptor when it
/// cannot be told (the opener has ended already, or its parent is the init process). Never
/// throws.
RequesterProcess requesterOf(int connection);

} // namespace orvanta
