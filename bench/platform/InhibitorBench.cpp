// Figures for the app's sleep inhibitor against a real logind in a booted container: how long
// a hold takes until logind's lock is held (the probe waits for the inhibitor to settle; the
// inhibitor itself never waits), the first time after boot (polkit not yet started), from a new
// process each time, and for a new reason in a running process (where the old lock keeps the
// machine awake meanwhile, so the probe answers at once). Prints figures; asserts nothing.
// Needs root, as the container does.

#include "tests/system/SystemContainer.h"

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace orvanta::test;

constexpr uid_t alice = 4242;
constexpr int rounds = 20;

/// The microseconds of each "hold took N us" line that the probe printed for `commands`.
std::vector<long> holdTimes(const SystemContainer& container, const std::string& commands) {
    SystemContainer::RunOptions options;
    options.uid = alice;
    options.input = commands;
    auto result = container.run({SystemContainer::insideBuild(ORVANTA_INHIBITOR_PROBE)}, options);
    std::vector<long> times;
    std::istringstream lines(result.err);
    std::string line;
    long micros = 0;
    while (std::getline(lines, line)) {
        if (std::sscanf(line.c_str(), "hold took %ld us", &micros) == 1) {
            times.push_back(micros);
        }
    }
    if (result.out.find("not held") != std::string::npos) {
        std::printf("  (the probe said: %s)\n", result.out.c_str());
    }
    return times;
}

void print(const char* what, std::vector<long> times) {
    if (times.empty()) {
        std::printf("%-44s no figure\n", what);
        return;
    }
    std::sort(times.begin(), times.end());
    std::printf("%-44s median %7.3f ms   max %7.3f ms   (%zu runs)\n", what,
                times[times.size() / 2] / 1000.0, times.back() / 1000.0, times.size());
}

} // namespace

int main() {
    if (auto reason = SystemContainer::cannotBootReason(); !reason.empty()) {
        std::printf("skipped: %s\n", reason.c_str());
        return 0;
    }
    try {
        SystemContainer container;
        container.addUser("alice", alice);
        container.grantSleepLock("alice");
        // grantSleepLock restarts a running polkitd only; the first hold still starts it.
        container.check({"systemctl", "stop", "polkit.service"});

        print("hold(), first after boot (starts polkitd)", holdTimes(container, "hold first\n"));
        std::vector<long> fresh;
        for (int i = 0; i < rounds; ++i) {
            auto times = holdTimes(container, "hold fresh " + std::to_string(i) + "\n");
            fresh.insert(fresh.end(), times.begin(), times.end());
        }
        print("hold(), new process (connect + Inhibit)", fresh);
        std::string renewals;
        for (int i = 0; i < rounds; ++i) {
            renewals += "hold reason " + std::to_string(i) + "\n";
        }
        auto times = holdTimes(container, renewals);
        if (!times.empty()) {
            times.erase(times.begin());
        }
        print("hold(), new reason in a running process", times);
        std::string same = "hold same\n";
        for (int i = 0; i < rounds; ++i) {
            same += "hold same\n";
        }
        times = holdTimes(container, same);
        if (!times.empty()) {
            times.erase(times.begin());
        }
        print("hold(), what is already held", times);
    } catch (const ContainerCannotBoot& failure) {
        std::printf("skipped: %s\n", failure.what());
    }
    return 0;
}
