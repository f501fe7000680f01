#pragma once

#include <cstdint>
#include <string>

namespace orvanta::test {

/// A connection to the closed-lid helper's socket in /run/orvanta, or -1. Kept open across exec
/// when `acrossExec` is set, for a program that hands it to the one it execs.
int connectToHelper(bool acrossExec = false);

/// Renews the lease on `fd` with call number `call` (no battery limit, 20 seconds) and reads the
/// reply: "true WORD" or "false WORD", "closed" when the connection ended, "malformed reply".
std::string renewOn(int fd, std::uint32_t call);

} // namespace orvanta::test
