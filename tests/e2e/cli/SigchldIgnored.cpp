// Runs a program with SIGCHLD ignored, as some supervisors leave it for the programs they
// start (an ignored signal stays ignored across exec): SigchldIgnored PROGRAM [ARGUMENTS...].

#include <csignal>
#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: SigchldIgnored PROGRAM [ARGUMENTS...]\n", stderr);
        return 2;
    }
    if (std::signal(SIGCHLD, SIG_IGN) == SIG_ERR) {
        std::perror("signal");
        return 3;
    }
    execv(argv[1], argv + 1);
    std::perror("execv");
    return 4;
}
