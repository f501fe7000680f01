// How the app's bus work costs requests nothing, on buses of the bench's own (private
// dbus-daemons; logind, the GNOME session manager and the screen saver served by this
// program, so that nothing of this machine is touched):
//   - the time from a request's receipt (orvantactl start has returned) to every inhibitor held
//     (logind's lock and the desktop session's inhibitor);
//   - request round trips (orvantactl lease acquire, one at a time and 20 at once) with no bus
//     at all, and beside a logind and a screen saver that never answer;
//   - the app's peak resident memory in each case.
// Prints figures only; it asserts nothing.
//
//   orvanta-bench-app-bus [ROUNDS]    (default 50)

#include "tests/platform/bus/FakeBusService.h"
#include "tests/platform/bus/PrivateBus.h"
#include "tests/support/AppStandin.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using orvanta::test::FakeInhibitService;
using orvanta::test::FakeLogind;

double milliseconds(Clock::duration duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

// Sorts its own copy, so the caller's list keeps its order. The index is rounded down: of 50
// values, 0.99 * 49 = 48.51 picks index 48, the second largest, and 0.5 * 49 = 24.5 picks index
// 24. An empty list gives 0, which also keeps size() - 1 from wrapping round.
double percentile(std::vector<double> values, double share) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(share * static_cast<double>(values.size() - 1));
    return values[index];
}

/// Peak resident memory of process `pid` so far, from /proc.
long peakKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) {
            // Skips the six characters of the field's name; atol then passes over the blanks and
            // stops at the unit behind the number.
            return std::atol(line.c_str() + 6);
        }
    }
    // No such process, or no such field in its status: -1 cannot be mistaken for a size.
    return -1;
}

/// Starts the app in its home; a bench that cannot start it has no figures to give.
void startApp(orvanta::test::AppStandin& app) {
    if (!app.start()) {
        throw std::runtime_error("orvanta-app did not start listening");
    }
}

// The public methods print their own rows. The two runs of requests() are tied together by
// noBusP99_, so the one without buses has to come first.
class Bench {
public:
    explicit Bench(int rounds) : rounds_(rounds) {}

    // Each round starts a session, polls the fakes' call records until both show this round's
    // inhibitor, then stops the session and waits for both to be released. A missed round adds to
    // the count but to none of the three lists, so timeouts do not distort the percentiles.
    void receiptToHeld() {
        orvanta::test::AppStandin app;
        orvanta::test::PrivateBus system(busFolder(app, "system"));
        orvanta::test::PrivateBus session(busFolder(app, "session"));
        FakeLogind logind(system.address());
        FakeInhibitService manager(session.address(), FakeInhibitService::Kind::sessionManager);
        // The addresses reach the app through its environment, so they are set before it starts.
        useBuses(app, system.address(), session.address());
        startApp(app);
        const auto orvantactl = [&app](const std::vector<std::string>& arguments) {
            return app.orvantactl(arguments);
        };
        std::vector<double> toReceipt;
        std::vector<double> afterReceipt;
        std::vector<double> toHeld;
        int missed = 0;
        for (int round = 0; round < rounds_; ++round) {
            const char* profiles[] = {"work", "download", "presentation", "custom"};
            // The profile is part of the reason text that held() looks for. Round 5 takes 5 % 4 =
            // 1, "download".
            const std::string profile = profiles[round % 4];
            // The records keep growing over the rounds, and a profile comes back every fourth one.
            // Without these counts round 4 would find the "work" entries of round 0 and be taken
            // as held at once.
            const std::size_t logindBefore = logind.calls().size();
            const std::size_t managerBefore = manager.calls().size();
            const auto started = Clock::now();
            const auto result = orvantactl({"start", "--profile", profile});
            const auto receipt = Clock::now();
            const std::string why = "Keep-awake session, " + profile + " profile";
            // What the services recorded as they answered, from this round on: read without
            // waiting for their threads.
            const auto held = [&, logindBefore, managerBefore] {
                const auto locks = logind.calls();
                const auto cookies = manager.calls();
                // Both entries are needed, and each is compared only as far as the text given
                // here, so whatever follows it in a record does not matter.
                return contains(locks, logindBefore, "Inhibit " + why + " (open: 0)") &&
                       contains(cookies, managerBefore, "Inhibit Orvanta 0 " + why + " ");
            };
            // The pause between looks bounds the precision: a time can be late by about 200
            // microseconds plus one look at the records. After 5 s without both entries the round
            // is given up.
            while (!held() && Clock::now() - receipt < 5s) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            const auto done = Clock::now();
            // held() is asked again because the loop may also have ended by its time limit. A
            // failed start counts as missed even if both inhibitors were taken.
            if (result.status != 0 || !held()) {
                // Only the first miss prints its details with both services' full records; later
                // ones are just counted.
                if (missed++ == 0) {
                    std::fprintf(stderr, "round %d: orvantactl %d %s\n", round, result.status,
                                 result.err.c_str());
                    for (const auto& call : logind.calls()) {
                        std::fprintf(stderr, "  logind: %s\n", call.c_str());
                    }
                    for (const auto& call : manager.calls()) {
                        std::fprintf(stderr, "  session manager: %s\n", call.c_str());
                    }
                }
            } else {
                toReceipt.push_back(milliseconds(receipt - started));
                // Both are often held before the tool has read its receipt: then 0.
                afterReceipt.push_back(std::max(0.0, milliseconds(done - receipt)));
                toHeld.push_back(milliseconds(done - started));
            }
            // Missed rounds are stopped too, so that a late inhibitor does not stay for the next
            // round.
            orvantactl({"stop"});
            // The next round should begin with nothing held. The 5 s run from the end of the
            // measurement, so they include the stop request itself; after that the bench goes on
            // regardless.
            while ((logind.openLocks() != 0 || manager.held() != 0) && Clock::now() - done < 5s) {
                std::this_thread::sleep_for(1ms);
            }
        }
        std::printf("receipt to every inhibitor held (logind's lock and the GNOME session "
                    "manager's), %d rounds, %d missed\n",
                    rounds_, missed);
        std::printf("  %-40s %10s %10s\n", "", "p50 ms", "p99 ms");
        // Each row takes its percentiles from its own list, so the first two rows need not add up
        // to the third. If every round was missed the lists are empty and the rows show 0.
        std::printf("  %-40s %10.2f %10.2f\n", "orvantactl start to its receipt",
                    percentile(toReceipt, 0.5), percentile(toReceipt, 0.99));
        std::printf("  %-40s %10.2f %10.2f\n", "receipt to both held",
                    percentile(afterReceipt, 0.5), percentile(afterReceipt, 0.99));
        std::printf("  %-40s %10.2f %10.2f\n", "orvantactl start to both held",
                    percentile(toHeld, 0.5), percentile(toHeld, 0.99));
        // Read while the app still runs, since its memory figures in /proc go when it ends.
        std::printf("  app peak memory: %ld KiB\n\n", peakKiB(app.pid()));
        // The app goes before the services that it talks to.
        app.stop();
    }

    // Times single lease requests and then bursts of them against one app. With `muteServices` the
    // app gets two buses whose services do not answer; otherwise this method sets up no bus.
    void requests(const char* label, bool muteServices) {
        orvanta::test::AppStandin app;
        // Declared outside the block below so that buses and services last until the method ends.
        // Each service comes after its bus and is therefore destroyed before it.
        std::unique_ptr<orvanta::test::PrivateBus> system;
        std::unique_ptr<orvanta::test::PrivateBus> session;
        std::unique_ptr<FakeLogind> logind;
        std::unique_ptr<FakeInhibitService> screenSaver;
        if (muteServices) {
            system = std::make_unique<orvanta::test::PrivateBus>(busFolder(app, "system"));
            session = std::make_unique<orvanta::test::PrivateBus>(busFolder(app, "session"));
            logind = std::make_unique<FakeLogind>(system->address(), FakeLogind::Answer::none);
            screenSaver = std::make_unique<FakeInhibitService>(
                session->address(), FakeInhibitService::Kind::screenSaver,
                FakeInhibitService::Answer::none);
            useBuses(app, system->address(), session->address());
        }
        startApp(app);
        const auto orvantactl = [&app](const std::vector<std::string>& arguments) {
            return app.orvantactl(arguments);
        };
        // The session that the leases are measured beside. Neither its time nor its exit status
        // enters the figures.
        orvantactl({"start", "--display", "on"});
        std::vector<double> one;
        std::vector<double> burst;
        int failures = 0;
        for (int round = 0; round < rounds_; ++round) {
            const auto started = Clock::now();
            // The comparison adds 1 for a non-zero exit status. Each lease has its own name and an
            // hour to live, and none is released between rounds: with 50 rounds, 50 + 5 * 20 = 150
            // are asked for in all.
            failures += orvantactl({"lease", "acquire", "--name", "one " + std::to_string(round),
                                    "--ttl", "1h"})
                            .status != 0;
            one.push_back(milliseconds(Clock::now() - started));
        }
        // A tenth of the rounds, but at least one: 50 rounds give 5 bursts and so 100 times, 7
        // rounds give one burst.
        for (int round = 0; round < std::max(1, rounds_ / 10); ++round) {
            std::vector<std::future<std::pair<double, int>>> requests;
            for (int index = 0; index < 20; ++index) {
                // The explicit policy gives each request its own thread; the default one could put
                // the calls off until get() and run them one after another. `round` and `index`
                // are copied because the loops change them while the threads run.
                requests.push_back(std::async(std::launch::async, [&orvantactl, round, index] {
                    // Taken inside the thread, so the time spent launching the other threads
                    // before it is not counted.
                    const auto started = Clock::now();
                    const int status =
                        orvantactl({"lease", "acquire", "--name",
                                    "burst " + std::to_string(round) + "." + std::to_string(index),
                                    "--ttl", "1h"})
                            .status;
                    return std::make_pair(milliseconds(Clock::now() - started), status);
                }));
            }
            // Waits for all 20 before the next burst begins, and rethrows here what a thread
            // threw. The time of a failed request stays in the list.
            for (auto& request : requests) {
                const auto [time, status] = request.get();
                burst.push_back(time);
                failures += status != 0;
            }
        }
        std::printf("  %-40s %10.2f %10.2f %10.2f %10ld %8d\n", label, percentile(one, 0.5),
                    percentile(one, 0.99), percentile(burst, 0.99), peakKiB(app.pid()), failures);
        // The run without buses leaves its burst p99 for the later one to divide by: 12 ms there
        // and 15 ms here print 1.25. At 0 there is nothing to compare with, and the row is left
        // out.
        if (!muteServices) {
            noBusP99_ = percentile(burst, 0.99);
        } else if (noBusP99_ > 0) {
            std::printf("  %-40s %10s %10s %10.2f\n", "  ratio of the 20-at-once p99 to no bus", "",
                        "", percentile(burst, 0.99) / noBusP99_);
        }
        orvantactl({"stop"});
        app.stop();
    }

    // The cost of starting a program and waiting for its end, with no app involved. The request
    // figures contain such a start as well, so this shows how much of them is not the app's.
    void trueBaseline() const {
        std::vector<double> times;
        for (int round = 0; round < rounds_; ++round) {
            const auto started = Clock::now();
            orvanta::test::runProgram("/bin/true", {"true"});
            times.push_back(milliseconds(Clock::now() - started));
        }
        std::printf("  %-40s %10.2f %10.2f\n", "/bin/true (for scale)", percentile(times, 0.5),
                    percentile(times, 0.99));
    }

private:
    // Whether an entry at index `from` or later begins with `start`. `from` is cut to the list's
    // length, so that the first iterator cannot pass the end.
    static bool contains(const std::vector<std::string>& calls, std::size_t from,
                         const std::string& start) {
        return std::any_of(
            calls.begin() + static_cast<std::ptrdiff_t>(std::min(from, calls.size())), calls.end(),
            [&](const std::string& call) { return call.rfind(start, 0) == 0; });
    }

    static std::filesystem::path busFolder(const orvanta::test::AppStandin& app,
                                           const std::string& name) {
        // Makes one level only, so the app's home has to exist by now. A folder that is already
        // there is no error.
        std::filesystem::create_directory(app.home() / name);
        return app.home() / name;
    }

    // The standard variables in which D-Bus clients look for the two buses.
    static void useBuses(orvanta::test::AppStandin& app, const std::string& system,
                         const std::string& session) {
        app.setVariable("DBUS_SYSTEM_BUS_ADDRESS", system);
        app.setVariable("DBUS_SESSION_BUS_ADDRESS", session);
    }

    int rounds_;
    // The burst p99 of the run without buses, in milliseconds; 0 until that run has been made.
    double noBusP99_ = 0;
};

} // namespace

int main(int argc, char** argv) {
    // Text that is no number reads as 0 and, like a negative number, is raised to one round.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
    // A write to a pipe or socket whose reader has gone then fails with an error instead of ending
    // the bench.
    std::signal(SIGPIPE, SIG_IGN);
    try {
        Bench bench(rounds);
        bench.receiptToHeld();
        std::printf("requests, %d one at a time and %d bursts of 20 at once\n", rounds,
                    std::max(1, rounds / 10));
        std::printf("  %-40s %10s %10s %10s %10s %8s\n", "", "p50 ms", "p99 ms", "20: p99",
                    "app KiB", "failed");
        bench.trueBaseline();
        // This order matters: the second call prints its ratio against the first one's figure.
        bench.requests("no system or session bus", false);
        bench.requests("mute logind and mute screen saver", true);
    } catch (const std::exception& error) {
        // Only an exception changes the exit status. Missed rounds and failed requests show in the
        // printed figures alone.
        std::fprintf(stderr, "orvanta-bench-app-bus: %s\n", error.what());
        return 1;
    }
    return 0;
}
