// Runs a program in a mount namespace of its own where /proc is an empty tmpfs, as in a
// sandbox or container that mounts no proc file system: WithoutProc PROGRAM [ARGUMENTS...].
// Exits 77 with the reason on standard error where no such namespace can be made here.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace {

constexpr int cannotHere = 77;

int refuse(const char* what) {
    std::fprintf(stderr, "%s: %s\n", what, std::strerror(errno));
    return cannotHere;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: WithoutProc PROGRAM [ARGUMENTS...]\n", stderr);
        return 2;
    }
    if (unshare(CLONE_NEWNS) != 0) {
        return refuse("cannot make a mount namespace");
    }
    // Private first, so the tmpfs stays in this namespace.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return refuse("cannot make the mounts private");
    }
    if (mount("none", "/proc", "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "size=4k,mode=0555") !=
        0) {
        return refuse("cannot mount a tmpfs over /proc");
    }
    execv(argv[1], argv + 1);
    std::perror("execv");
    return 4;
}
