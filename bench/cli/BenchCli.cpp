// Start-up and round-trip figures of orvantactl against the app stand-in, beside /bin/true:
// median wall time over N runs, peak resident memory (wait4's ru_maxrss) and the ratio of
// medians. Prints figures only; it asserts nothing.
//
//   orvanta-bench-cli [RUNS]    (default 200)

#include "platform/base/ExecutableLocation.h"
#include "platform/process/ArgumentVector.h"
#include "tests/support/AppStandin.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <system_error>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Sample {
    // Wall time from just before the start until the process has been reaped.
    double milliseconds;
    long maxResidentKiB;
    // The exit code, or 128 plus the signal's number if a signal ended the process, as shells
    // report it.
    int status;
};

/// The environment of the app's home, as pointers for posix_spawn.
class Environment {
public:
    explicit Environment(std::vector<std::string> texts) : texts_(std::move(texts)) {
        // By reference, since the pointers must lead into the stored strings and not into copies
        // that end with each turn. From here on `texts_` must not change, or the pointers would
        // dangle.
        for (auto& text : texts_) {
            pointers_.push_back(text.data());
        }
        // posix_spawn finds the end of the list by this null pointer.
        pointers_.push_back(nullptr);
    }
    // Valid only as long as this object lives.
    char** get() { return pointers_.data(); }

private:
    std::vector<std::string> texts_;
    std::vector<char*> pointers_;
};

// Starts a program without waiting for it; the caller must reap the returned process. args[0] has
// to be a path, as posix_spawn does not search PATH.
pid_t spawnQuiet(const std::vector<std::string>& args, Environment& environment) {
    std::vector<char*> argv = orvanta::argumentVector(args);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Input is at its end at once and all output is dropped, so the programs cannot write into the
    // printed table.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environment.get());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns its error number instead of setting errno, so that value goes into the
    // exception.
    if (error != 0) {
        throw std::system_error(error, std::generic_category(), "cannot start " + args[0]);
    }
    return pid;
}

Sample runOnce(const std::vector<std::string>& args, Environment& environment) {
    auto started = std::chrono::steady_clock::now();
    pid_t pid = spawnQuiet(args, environment);
    int status = 0;
    rusage usage{};
    // wait4 reaps this one child and reports its usage alone, where getrusage would give a maximum
    // over all children so far. A signal that interrupts the wait only starts it again.
    while (wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR) {
            throw std::system_error(errno, std::generic_category(), "wait4");
        }
    }
    auto ended = std::chrono::steady_clock::now();
    // A child ended by signal 9 gives 128 + 9 = 137, so it counts as failed wherever a status
    // other than 0 does.
    return {std::chrono::duration<double, std::milli>(ended - started).count(), usage.ru_maxrss,
            WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)};
}

struct Figures {
    double medianMilliseconds;
    long peakKiB;
    int failures;
};

// `runs` must be at least 1, or there would be no median to read; main() sees to that. Failed runs
// are counted, but their times stay in the median.
Figures measure(const std::vector<std::string>& args, Environment& environment, int runs) {
    // This extra run enters neither the times nor the failures.
    runOnce(args, environment); // warm the page cache
    std::vector<double> times;
    Figures figures{0, 0, 0};
    for (int i = 0; i < runs; ++i) {
        Sample sample = runOnce(args, environment);
        times.push_back(sample.milliseconds);
        figures.peakKiB = std::max(figures.peakKiB, sample.maxResidentKiB);
        figures.failures += sample.status != 0;
    }
    std::sort(times.begin(), times.end());
    // With an even number this is the upper of the two middle values: index 100 of 200.
    figures.medianMilliseconds = times[times.size() / 2];
    return figures;
}

/// The wall time of `request` started just after `beside`, which keeps running meanwhile; the
/// median over `runs`, each round waiting for both to end.
double medianBeside(const std::vector<std::string>& request, const std::vector<std::string>& beside,
                    Environment& environment, int runs) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        // Returns as soon as the program is started, so the request below overlaps with it.
        const pid_t other = spawnQuiet(beside, environment);
        times.push_back(runOnce(request, environment).milliseconds);
        int status = 0;
        // Outside the timed part: it keeps a leftover of this round from running into the next.
        // How `beside` ended is not looked at.
        while (waitpid(other, &status, 0) < 0 && errno == EINTR) {
        }
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

struct Burst {
    double wallMilliseconds;
    int failures;
};

/// `count` copies of `args` started at once; how long until all ended, and how many failed.
Burst burst(const std::vector<std::string>& args, Environment& environment, int count) {
    // The clock starts before the first spawn, so the time taken to start all the copies is
    // included.
    const auto started = std::chrono::steady_clock::now();
    std::vector<pid_t> children;
    for (int i = 0; i < count; ++i) {
        children.push_back(spawnQuiet(args, environment));
    }
    Burst result{0, 0};
    // Waiting in the order of starting does no harm to the figure: a child that ended earlier
    // stays reapable until its turn, and the loop ends only after the last one has.
    for (const pid_t child : children) {
        int status = 0;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        // An end by a signal counts as a failure too.
        result.failures += !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    result.wallMilliseconds =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
            .count();
    return result;
}

// Returns 1 if a run in the table of orvantactl commands or in the bursts failed, otherwise 0.
// Failures of /bin/true and of the rounds beside a starting run do not change it.
int bench(int runs) {
    // bench/ beside bin/ in the build tree, bin/ itself once installed.
    fs::path bin = (orvanta::executableDirectory() / ".." / "bin").lexically_normal();
    std::string tool = (bin / "orvantactl").string();
    // The app is taken from the same folder as the tool, so both come from one build.
    orvanta::test::AppStandin app(orvanta::test::AppPrograms::in(bin));
    if (!app.start()) {
        throw std::runtime_error("orvanta-app did not start listening");
    }
    const fs::path& home = app.home();
    // Used for /bin/true as well, so that the compared programs start with the same environment.
    Environment environment(app.processEnvironment());
    int result = 0;
    {
        // Measured first, because each later row is divided by its median: 3 ms against 0.5 ms
        // prints 6.00.
        Figures baseline = measure({"/bin/true"}, environment, runs);
        std::printf("%d runs each, HOME=%s\n\n", runs, home.c_str());
        std::printf("%-34s %12s %12s %14s %9s\n", "command", "median ms", "peak KiB", "x /bin/true",
                    "failures");
        std::printf("%-34s %12.3f %12ld %14s %9d\n", "/bin/true", baseline.medianMilliseconds,
                    baseline.peakKiB, "1.00", baseline.failures);
        struct Case {
            const char* label;
            std::vector<std::string> args;
        };
        for (const Case& entry : std::vector<Case>{
                 {"orvantactl stop", {tool, "stop"}},
                 {"orvantactl status --json", {tool, "status", "--json"}},
                 {"orvantactl run -- true", {tool, "run", "--", "true"}},
             }) {
            Figures figures = measure(entry.args, environment, runs);
            std::printf("%-34s %12.3f %12ld %14.2f %9d\n", entry.label, figures.medianMilliseconds,
                        figures.peakKiB, figures.medianMilliseconds / baseline.medianMilliseconds,
                        figures.failures);
            // Once set to 1 it stays so, however the later commands end.
            result |= figures.failures != 0;
        }

        // A request while a run starts: the run's receipt must not hold it up for long.
        const int besideRuns = std::max(1, runs / 10);
        // Measured anew rather than taken from the table, so that both sides of the ratio come
        // from the same number of rounds at about the same time.
        const Figures alone = measure({tool, "stop"}, environment, besideRuns);
        // The sleep keeps the run going for a while after its start, and also makes each round
        // last at least 0.3 s.
        const double beside = medianBeside({tool, "stop"}, {tool, "run", "--", "sleep", "0.3"},
                                           environment, besideRuns);
        std::printf("\n%d rounds: orvantactl stop alone %.3f ms, while a run starts %.3f ms "
                    "(%.2fx)\n",
                    besideRuns, alone.medianMilliseconds, beside,
                    beside / alone.medianMilliseconds);

        // Many runs at once: each must have its receipts in time.
        constexpr int concurrentRuns = 32;
        constexpr int bursts = 5;
        std::printf("%d bursts of %d concurrent orvantactl run -- true:", bursts, concurrentRuns);
        int burstFailures = 0;
        for (int i = 0; i < bursts; ++i) {
            // Each burst has ended entirely before the next begins; 5 bursts of 32 make 160 runs.
            const Burst figures = burst({tool, "run", "--", "true"}, environment, concurrentRuns);
            std::printf(" %.0f ms (%d failed)", figures.wallMilliseconds, figures.failures);
            burstFailures += figures.failures;
        }
        std::printf("\n");
        result |= burstFailures != 0;
    }
    return result;
}

} // namespace

int main(int argc, char** argv) {
    int runs = argc > 1 ? std::atoi(argv[1]) : 200;
    // Text that is no number reads as 0 and ends here too. The medians rely on at least one run.
    if (runs < 1) {
        std::fprintf(stderr, "usage: orvanta-bench-cli [RUNS]\n");
        return 2;
    }
    try {
        // The exit status is 1 for failed runs as well as for an exception, and 2 for wrong usage.
        return bench(runs);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "orvanta-bench-cli: %s\n", error.what());
        return 1;
    }
}
