// Figures for the pmset stand-in: `disablesleep 1` followed by `-g` (what the helper's first
// renewal runs back to back), `disablesleep 0`, and `-g` alone, each beside /bin/true; for
// the settings file in a private mount namespace (empty /run and /var/lib), then for the
// systemd backend in throwaway booted containers (a volatile root, and an overlay of this
// machine's root with all its units), where it runs itself again with --systemd, as root and
// as another user, with what systemd's own steps cost beside them. Prints figures; asserts
// nothing; never touches the machine. On two busy cores: taskset -c 0,1 with a load beside it.
//
//   pmset_bench [RUNS]

#include "platform/process/ArgumentVector.h"
#include "tests/system/SystemContainer.h"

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
    std::vector<char*> pointers = orvanta::argumentVector(argv);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    auto start = Clock::now();
    pid_t pid = 0;
    int error = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        return -1;
    }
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

/// The figures of the backend that this process finds; switching only as root.
void measure(const std::string& pmset, int runs, const char* backend) {
    const bool root = geteuid() == 0;
    std::printf("pmset stand-in, %s backend, as %s:\n", backend, root ? "root" : "another user");
    std::vector<double> truth, on, off, read;
    for (int i = 0; i < runs; ++i) {
        truth.push_back(timedRun({"/bin/true"}));
        read.push_back(timedRun({pmset, "-g"}));
        if (!root) {
            continue;
        }
        double start = timedRun({pmset, "-a", "disablesleep", "1"});
        double listed = timedRun({pmset, "-g"});
        on.push_back(start < 0 || listed < 0 ? -1 : start + listed);
        off.push_back(timedRun({pmset, "-a", "disablesleep", "0"}));
    }
    report("  /bin/true", truth);
    report("  -g", read);
    if (root) {
        report("  -a disablesleep 1, then -g", on);
        report("  -a disablesleep 0", off);
    }
}

/// Where a switch's time goes on systemd: the manager's work that the stand-in asks for, timed
/// through systemctl, with the reload that masking and unmasking wait for also apart.
void measureSystemdSteps(int runs) {
    const std::string systemctl = "/usr/bin/systemctl";
    std::vector<std::string> mask = {systemctl, "--quiet", "mask", "--runtime", "--"};
    std::vector<std::string> unmask = {systemctl, "--quiet", "unmask", "--runtime", "--"};
    std::vector<std::string> maskOnly = {systemctl, "--quiet",   "--no-reload",
                                         "mask",    "--runtime", "--"};
    std::vector<std::string> unmaskOnly = {systemctl, "--quiet",   "--no-reload",
                                           "unmask",  "--runtime", "--"};
    for (auto* line : {&mask, &unmask, &maskOnly, &unmaskOnly}) {
        line->insert(line->end(), {"sleep.target", "suspend.target", "hibernate.target",
                                   "hybrid-sleep.target", "suspend-then-hibernate.target"});
    }
    std::printf("systemd, step by step, as root:\n");
    std::vector<double> masked, unmasked, maskedOnly, unmaskedOnly, reload, hangup;
    for (int i = 0; i < runs; ++i) {
        masked.push_back(timedRun(mask));
        unmasked.push_back(timedRun(unmask));
        maskedOnly.push_back(timedRun(maskOnly));
        unmaskedOnly.push_back(timedRun(unmaskOnly));
        reload.push_back(timedRun({systemctl, "daemon-reload"}));
        hangup.push_back(timedRun(
            {systemctl, "kill", "--kill-whom=main", "--signal=SIGHUP", "systemd-logind.service"}));
    }
    report("  systemctl mask --runtime (5)", masked);
    report("  systemctl unmask --runtime (5)", unmasked);
    report("  the same without the reload: mask", maskedOnly);
    report("  ... unmask", unmaskedOnly);
    report("  systemctl daemon-reload", reload);
    report("  systemctl kill SIGHUP logind", hangup);
}

/// Boots a throwaway systemd and runs this program inside it, as root and as another user. The
/// manager's reload, which every switch waits for, grows with the units it loads: a volatile
/// root has few of its own, an overlay of this machine's root has all of the machine's.
void measureOnSystemd(const std::string& self, int runs, orvanta::test::ContainerRoot root) {
    using orvanta::test::SystemContainer;
    const bool overlay = root == orvanta::test::ContainerRoot::overlay;
    std::printf("== on a booted %s\n",
                overlay ? "overlay of this machine's root (its units)" : "volatile root");
    if (auto reason = SystemContainer::cannotBootReason(); !reason.empty()) {
        std::printf("systemd backend skipped: %s\n", reason.c_str());
        return;
    }
    try {
        SystemContainer::Options options;
        options.root = root;
        SystemContainer container(options);
        container.addUser("benchuser", 4244);
        const std::vector<std::string> inside = {SystemContainer::insideBuild(self), "--systemd",
                                                 std::to_string(runs),
                                                 SystemContainer::insideBuild(ORVANTA_BENCH_PMSET)};
        SystemContainer::RunOptions asRoot;
        asRoot.timeout = std::chrono::minutes(5);
        SystemContainer::RunOptions asUser = asRoot;
        asUser.uid = 4244;
        for (const auto& options : {asRoot, asUser}) {
            auto result = container.run(inside, options);
            std::fputs(result.out.c_str(), stdout);
            if (result.status != 0) {
                std::printf("  (exit status %d) %s", result.status, result.err.c_str());
            }
        }
    } catch (const std::exception& error) {
        std::printf("systemd backend skipped: %s\n", error.what());
    }
}

int main(int argc, char** argv) {
    bool systemd = false;
    int runs = 20;
    std::string pmset = ORVANTA_BENCH_PMSET;
    for (int i = 1; i < argc; ++i) {
        std::string_view argument = argv[i];
        if (argument == "--systemd") {
            systemd = true;
        } else if (!argument.empty() && argument.find_first_not_of("0123456789") == argument.npos) {
            runs = std::max(1, std::stoi(std::string(argument)));
        } else {
            pmset = argument;
        }
    }
    if (systemd) {
        measure(pmset, runs, "systemd");
        if (geteuid() == 0) {
            measureSystemdSteps(runs);
        }
        return 0;
    }
    if (geteuid() != 0) {
        std::printf("skipped: the figures need root (a private mount namespace, a container)\n");
        return 0;
    }
    std::fflush(stdout);
    // The settings file in a child with a private namespace, so that the container below is
    // booted from the machine's own mounts.
    pid_t child = fork();
    if (child == 0) {
        if (privateMachineState()) {
            measure(pmset, runs, "settings file");
        }
        std::fflush(stdout);
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    char self[4096];
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) {
        return 0;
    }
    const std::string program(self, static_cast<std::size_t>(length));
    measureOnSystemd(program, runs, orvanta::test::ContainerRoot::volatileRoot);
    measureOnSystemd(program, runs, orvanta::test::ContainerRoot::overlay);
    return 0;
}
