#include "ArgumentVector.h"
#include "ProcessLauncher.h"
#include "platform/base/SystemError.h"

#include <cerrno>
#include <spawn.h>
#include <sys/wait.h>
#include <system_error>

extern char** environ;

namespace orvanta {

ChildTermination SystemProcessLauncher::run(const std::string& program,
                                            const std::vector<std::string>& arguments) {
    std::vector<std::string> command{program};
    command.insert(command.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv = argumentVector(command);

    pid_t pid = 0;
    // glibc's posix_spawn reports a failed exec as its own result, so a missing or
    // non-executable program is a start failure rather than a child that exits 127.
    int error = posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
    if (error != 0) {
        throwSystemError("cannot start " + program, error);
    }

    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            throwSystemError("cannot wait for " + program, errno);
        }
    }
    ChildTermination termination;
    if (WIFSIGNALED(status)) {
        termination.signaled = true;
        termination.signal = WTERMSIG(status);
    } else {
        termination.status = WEXITSTATUS(status);
    }
    return termination;
}

} // namespace orvanta
