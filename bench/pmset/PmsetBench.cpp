// Figures for the pmset stand-in: `disablesleep 1` followed by `-g` (what the helper's first
// renewal runs back to back), `disablesleep 0`, and `-g` alone, each beside /bin/true.
// Prints figures; asserts nothing.
//
//   pmset_bench [--systemd] [RUNS] [PMSET]
//
// Without --systemd it runs in a private mount namespace with empty /run and /var/lib (root
// only), so it measures the settings file and leaves the machine alone. With --systemd it
// switches the running systemd's sleep off and on: meant for a throwaway booted container.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

/// Milliseconds that one run of `argv` took, its output thrown away; negative when it failed.
double timedRun(const std::vector<std::string>& argv) {
    std::vector<char*> pointers;
    for (const auto& argument : argv)
        pointers.push_back(const_cast<char*>(argument.c_str()));
    pointers.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    auto start = Clock::now();
    pid_t pid = 0;
    int error = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ms : -1;
}

void report(const char* what, std::vector<double> values) {
    if (std::any_of(values.begin(), values.end(), [](double v) { return v < 0; })) {
        std::printf("%-34s failed (a run did not exit 0)\n", what);
        return;
    }
    std::sort(values.begin(), values.end());
    auto at = [&](double q) { return values[static_cast<std::size_t>(q * (values.size() - 1))]; };
    std::printf("%-34s median %7.1f ms   p90 %7.1f ms   max %7.1f ms   (%zu runs)\n", what, at(0.5),
                at(0.9), values.back(), values.size());
}

bool privateMachineState() {
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", "/var/lib", "tmpfs", 0, "mode=0755") != 0 ||
        mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0) {
        std::printf("skipped: a private mount namespace is needed (%s)\n", std::strerror(errno));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    bool systemd = false;
    int runs = 20;
    std::string pmset = ORVANTA_BENCH_PMSET;
    for (int i = 1; i < argc; ++i) {
        std::string_view argument = argv[i];
        if (argument == "--systemd")
            systemd = true;
        else if (!argument.empty() && argument.find_first_not_of("0123456789") == argument.npos)
            runs = std::max(1, std::stoi(std::string(argument)));
        else
            pmset = argument;
    }
    const bool root = geteuid() == 0;
    if (!systemd && root && !privateMachineState())
        return 0;
    std::printf("pmset stand-in, %s backend: %s\n", systemd ? "systemd" : "settings file",
                pmset.c_str());

    std::vector<double> truth, on, off, read;
    for (int i = 0; i < runs; ++i) {
        truth.push_back(timedRun({"/bin/true"}));
        read.push_back(timedRun({pmset, "-g"}));
        if (!root)
            continue;
        double start = timedRun({pmset, "-a", "disablesleep", "1"});
        double listed = timedRun({pmset, "-g"});
        on.push_back(start < 0 || listed < 0 ? -1 : start + listed);
        off.push_back(timedRun({pmset, "-a", "disablesleep", "0"}));
    }
    report("/bin/true", truth);
    report("-g", read);
    if (root) {
        report("-a disablesleep 1, then -g", on);
        report("-a disablesleep 0", off);
    } else {
        std::printf("switching skipped: it needs root\n");
    }
    return 0;
}
