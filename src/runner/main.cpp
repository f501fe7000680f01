// VelmoraRunner: becomes the leader of a process group of its own, then turns into the program
// named by absolute path, so the caller can address that program and everything it starts as
// one group.

#include <cstdio>
#include <unistd.h>

namespace orvanta {
namespace {

constexpr int usageStatus = 64;       // EX_USAGE
constexpr int groupFailedStatus = 71; // EX_OSERR
constexpr int execFailedStatus = 127; // what shells report for a program that cannot run

/// Returns only when the program could not be run; the result is the shim's exit status.
int runShim(int argc, char** argv) {
    // The command path is never searched: a bare or relative name is refused before anything
    // about the process changes.
    if (argc < 2 || argv[1][0] != '/') {
        return usageStatus;
    }
    if (getpgrp() != getpid() && setpgid(0, 0) != 0) {
        std::perror("setpgid");
        return groupFailedStatus;
    }
    // argv is already a null-terminated vector of the arguments, the program's path first, and
    // lives until the exec replaces the process.
    char** const pointers = argv + 1;
    execv(pointers[0], pointers);
    std::perror("execv");
    return execFailedStatus;
}

} // namespace
} // namespace orvanta

int main(int argc, char** argv) {
    return orvanta::runShim(argc, argv);
}
