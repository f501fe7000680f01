// A program without the identity note that tries to pass for the admitted client: it connects
// to the closed-lid helper, forks a child that keeps the connection, and replaces itself with
// the admitted client on that same connection (ADMITTED --fd N).
//
//   closedlid-fork-exec-trick ADMITTED
//
// Before the exec it prints "child PID". The child waits for SIGUSR1, then renews the lease with
// values of its own choosing and prints "child " and the reply, or "child closed".

#include "ConnectToHelper.h"

#include <csignal>
#include <cstdio>
#include <string>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: closedlid-fork-exec-trick ADMITTED\n", stderr);
        return 2;
    }
    int fd = orvanta::test::connectToHelper(true);
    if (fd < 0) {
        std::perror("cannot connect");
        return 1;
    }
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    sigprocmask(SIG_BLOCK, &usr1, nullptr);
    pid_t child = fork();
    if (child < 0) {
        std::perror("cannot fork");
        return 1;
    }
    if (child == 0) {
        int signal = 0;
        sigwait(&usr1, &signal);
        std::printf("child %s\n", orvanta::test::renewOn(fd, 1).c_str());
        return 0;
    }
    sigprocmask(SIG_UNBLOCK, &usr1, nullptr);
    std::printf("child %d\n", static_cast<int>(child));
    std::fflush(stdout);
    std::string descriptor = std::to_string(fd);
    execl(argv[1], argv[1], "--fd", descriptor.c_str(), static_cast<char*>(nullptr));
    std::perror("cannot exec");
    return 1;
}
