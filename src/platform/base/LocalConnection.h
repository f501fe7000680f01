#pragma once

#include <chrono>
#include <sys/un.h>

namespace orvanta {

/// Connects the Unix socket `connection` to `address`, the wait while the listener's queue is
/// full and every send after it bounded by `limit`; a signal does not cut the connect short.
/// 0, or the errno value of the connect that failed (EAGAIN or ETIMEDOUT once the limit has
/// passed).
[[nodiscard]] int connectWithin(int connection, const sockaddr_un& address,
                                std::chrono::milliseconds limit);

/// Whether a program listens on the Unix socket of type `type` at `address`: only a socket that
/// nobody serves any more may be replaced. A listener whose queue is full is too busy to take
/// one more, not gone, and is answered at once. Throws std::system_error when no socket can be
/// had to ask with.
bool someoneListens(const sockaddr_un& address, int type);

} // namespace orvanta
