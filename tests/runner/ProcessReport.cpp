// Reports what the runner handed over: its own process, group and parent ids on the first line,
// then every argument in brackets, one a line, so blanks and empty arguments stay visible.

#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv) {
    std::printf("%d %d %d\n", static_cast<int>(getpid()), static_cast<int>(getpgrp()),
                static_cast<int>(getppid()));
    for (int i = 0; i < argc; ++i) {
        std::printf("[%s]\n", argv[i]);
    }
    return 0;
}
