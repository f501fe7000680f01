// What a request that takes logind's sleep lock costs, on a real systemd with logind booted in a
// throwaway container (never this machine's own): the round trip of `orvantactl start`, whose
// receipt waits for logind's answer to the locks the app asks for, beside the round trip of
// `orvantactl open`, which asks for no lock, and beside logind's own `systemd-inhibit
// --what=sleep --mode=block true`, which takes one lock and ends; and what logind lists. The time
// from the receipt to every inhibitor held is orvanta-bench-app-bus's figure. Prints figures only;
// it asserts nothing. Needs root.
//
//   orvanta-bench-app [ROUNDS]    (default 30)

#include "tests/support/Eventually.h"
#include "tests/system/Logind.h"
#include "tests/system/SystemContainer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using orvanta::test::SystemContainer;

constexpr uid_t benchUser = 4243;

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

/// Milliseconds of each run of `command` inside, timed inside by the monotonic clock, so that
/// entering the container is not counted.
std::vector<double> timed(const SystemContainer& container, const SystemContainer::RunOptions& as,
                          const std::string& command, const std::string& between, int rounds) {
    const std::string script = "for i in $(seq " + std::to_string(rounds) +
                               "); do s=$(date +%s%N); " + command +
                               " >/dev/null || exit 1; e=$(date +%s%N); echo $(((e-s)/1000)); " +
                               between + " >/dev/null; done";
    const auto result = container.run({"sh", "-c", script}, as);
    std::vector<double> figures;
    std::istringstream lines(result.out);
    for (double micros = 0; lines >> micros;) {
        figures.push_back(micros / 1000.0);
    }
    if (result.status != 0) {
        std::fprintf(stderr, "%s failed: %s\n", command.c_str(), result.err.c_str());
    }
    return figures;
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    if (const auto reason = SystemContainer::cannotBootReason(); !reason.empty()) {
        std::printf("skipped: %s\n", reason.c_str());
        return 0;
    }
    try {
        SystemContainer container;
        container.addUser("bench", benchUser);
        container.grantSleepLock("bench");
        SystemContainer::RunOptions asUser;
        asUser.uid = benchUser;
        asUser.env["HOME"] = "/home/bench";
        asUser.timeout = 120s;
        const std::string tool = SystemContainer::insideBuild(orvanta::test::binPath("orvantactl"));
        const auto app = container.start(
            {SystemContainer::insideBuild(orvanta::test::binPath("orvanta-app"))}, asUser);
        const std::string socket =
            "/home/bench/Library/Application Support/Orvanta/url-handler.socket";
        if (!orvanta::test::eventually(
                [&] {
                    return container.run({"test", "-S", socket}, asUser).status == 0;
                },
                5s)) {
            std::fprintf(stderr, "the app did not listen\n");
            return 1;
        }

        const auto starts = timed(container, asUser, tool + " start", tool + " stop", rounds);
        const auto opens = timed(container, asUser, tool + " open", "true", rounds);
        const auto inhibits = timed(container, asUser,
                                    "systemd-inhibit --what=sleep --mode=block --who=bench "
                                    "--why=bench true",
                                    "true", rounds);
        container.check({tool, "start", "--profile", "work"}, asUser);
        const auto locks = orvanta::test::inhibitors(container);
        container.check({tool, "stop"}, asUser);
        const auto after = orvanta::test::inhibitors(container);

        std::printf("%d rounds, the app as uid %u in a booted systemd with logind\n\n", rounds,
                    benchUser);
        std::printf("%-52s %10s\n", "request", "median ms");
        std::printf("%-52s %10.2f\n", "orvantactl start (receipt once logind has answered)",
                    median(starts));
        std::printf("%-52s %10.2f\n", "orvantactl open (no lock work)", median(opens));
        std::printf("%-52s %10.2f\n", "difference: what the lock costs a request",
                    median(starts) - median(opens));
        std::printf("%-52s %10.2f\n", "systemd-inhibit --what=sleep --mode=block true",
                    median(inhibits));
        std::printf("\nlisted by logind while a session runs:\n");
        for (const auto& lock : locks) {
            std::printf("  what=%s who=%s why=\"%s\" mode=%s uid=%u\n", lock.what.c_str(),
                        lock.who.c_str(), lock.why.c_str(), lock.mode.c_str(), lock.uid);
        }
        std::printf("locks after stop: %zu\n", after.size());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "orvanta-bench-app: %s\n", error.what());
        return 1;
    }
    return 0;
}
