// A loop of orvantactl toggle against the installed package, on a booted system: afterwards the
// machine's sleep follows the status the tool reports, and the figures say what the loop cost
// the service manager.

#include "InstalledPackage.h"
#include "tests/support/Eventually.h"

#include <chrono>
#include <gtest/gtest.h>
#include <iostream>
#include <sstream>

namespace orvanta::test {
namespace {

using namespace std::chrono_literals;

// Two single toggles come first, then a shell loop inside the container toggles for 20 seconds and
// prints two counts. The status read after the loop picks which sleep switches to expect, and the
// test polls until the container shows them. PID 1's journal, read from a timestamp taken just
// before the loop, gives the reload count; that figure is only printed, with no limit to pass.
constexpr uid_t dave = 4345;

class ToggleLoopSystemTest : public InstalledPackageTest {};

TEST_F(ToggleLoopSystemTest, AfterALoopOfTogglesSleepFollowsTheStatus) {
    addUserWithoutServiceManager("dave", dave);
    // The first toggle starts the app; the loop is what follows.
    ASSERT_EQ(container->run({"orvantactl", "toggle"}, as("dave", dave)).status, 0);
    ASSERT_EQ(container->run({"orvantactl", "toggle"}, as("dave", dave)).status, 0);
    const std::string since = container->check({"date", "+@%s.%N"});

    constexpr int seconds = 20;
    // A failing toggle is counted instead of ending the loop, and the closing echo makes the shell
    // exit 0, so failures show only in the second number: "57 0" means 57 toggles, none failed.
    auto loop = container->run({"/bin/sh", "-c",
                                "end=$(($(date +%s) + " + std::to_string(seconds) +
                                    ")); toggles=0; failed=0; "
                                    "while [ \"$(date +%s)\" -lt \"$end\" ]; do "
                                    "orvantactl toggle >/dev/null 2>&1 || failed=$((failed + 1)); "
                                    "toggles=$((toggles + 1)); done; echo \"$toggles $failed\""},
                               [&] {
                                   auto options = as("dave", dave);
                                   // The default timeout of 20 s is no longer than the loop itself
                                   // and would cut it off.
                                   options.timeout = 120s;
                                   return options;
                               }());
    ASSERT_EQ(loop.status, 0) << loop.err;
    const auto ended = std::chrono::steady_clock::now();
    std::istringstream counts(loop.out);
    int toggles = 0;
    int failed = 0;
    counts >> toggles >> failed;
    EXPECT_GT(toggles, 0);
    EXPECT_EQ(failed, 0);

    const std::string status = container->run({"orvantactl", "status"}, as("dave", dave)).out;
    // The whole output is compared, newline included, so any other text, even none, selects
    // sleepSwitchedOff().
    const bool allowed = status == "Orvanta is running. Normal sleep is allowed.\n";
    const SleepSwitches expected = allowed ? before : sleepSwitchedOff();
    EXPECT_TRUE(eventually([&] { return sleepSwitches(*container) == expected; }, 30s))
        << status << describe(sleepSwitches(*container)) << "\n"
        << helperReport();
    const std::chrono::duration<double> settled = std::chrono::steady_clock::now() - ended;

    // `grep -c` exits 1 when it counts 0, which check() would turn into an exception, hence `||
    // true`. The extra "sh" fills $0 so that the timestamp becomes $1, and substr drops the
    // newline that date printed.
    const std::string reloads = container->check(
        {"/bin/sh", "-c",
         "journalctl --no-pager -o cat _PID=1 --since \"$1\" | grep -c '^Reloading' || true", "sh",
         since.substr(0, since.size() - 1)});
    // A pair is two toggles: 40 reloads over 80 toggles give 2.0 * 40 / 80 = 1.
    const double perPair = 2.0 * std::stod(reloads) / toggles;
    std::cout << toggles << " toggles in " << seconds << " s (" << failed << " failed), "
              << std::stoi(reloads) << " service manager reloads (" << perPair
              << " a toggle pair); sleep matched the status " << settled.count()
              << " s after the loop (" << (allowed ? "allowed" : "kept off") << ")\n";
}

} // namespace
} // namespace orvanta::test
