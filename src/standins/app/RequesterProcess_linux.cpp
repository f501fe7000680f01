#include "RequesterProcess.h"

#include <cstdio>
#include <fstream>
#include <string>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace orvanta {

namespace {

/// The parent process identifier from /proc/PID/stat: the fourth field, counted after the
/// command name, which is in parentheses and may itself hold blanks and parentheses.
pid_t parentOf(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) {
        return -1;
    }
    const auto close = line.rfind(')');
    if (close == std::string::npos) {
        return -1;
    }
    char state = 0;
    int parent = -1;
    if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parent) != 2) {
        return -1;
    }
    return parent;
}

} // namespace

RequesterProcess requesterOf(int connection) {
    ucred peer{};
    socklen_t size = sizeof(peer);
    if (::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.pid <= 0) {
        return {};
    }
    const pid_t parent = parentOf(peer.pid);
    if (parent <= 1) {
        return {};
    }
    // A process identifier read this way can be stale by now; the worst that follows is a
    // receipt kept in place for the longest while instead of a shorter one.
    // The system call itself: glibc 2.36 declares its wrapper without C linkage.
    return {parent, FileDescriptor(static_cast<int>(::syscall(SYS_pidfd_open, parent, 0)))};
}

} // namespace orvanta
