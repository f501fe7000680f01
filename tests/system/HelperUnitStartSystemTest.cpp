// The installed helper's unit starts whatever became of the paths its sandbox names: each of
// them removed, a restart brings the helper up, the path back, and a lease works.

#include "InstalledPackage.h"
#include "tests/support/Eventually.h"

#include <chrono>
#include <gtest/gtest.h>
#include <iostream>

namespace orvanta::test {
namespace {

using namespace std::chrono_literals;

constexpr uid_t bob = 4343;

struct SandboxPath {
    const char* name;
    const char* path;
    /// `stat -c '%a %U %F'` of what the unit makes in its place.
    const char* made;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the path for a failed
// case; without it the struct would be shown as raw bytes.
void PrintTo(const SandboxPath& path, std::ostream* out) {
    *out << path.path;
}

class HelperUnitStartSystemTest : public InstalledPackageTest,
                                  public ::testing::WithParamInterface<SandboxPath> {};

TEST_P(HelperUnitStartSystemTest, ARestartMakesTheMissingPathAndServes) {
    const SandboxPath& missing = GetParam();
    // With -f a path that is already absent is no error, so the case also holds where the unit
    // never made it.
    container->check({"rm", "-rf", missing.path});

    const auto began = std::chrono::steady_clock::now();
    auto restarted = container->run({"systemctl", "restart", helperUnit});
    EXPECT_EQ(restarted.status, 0) << restarted.err;
    // The lease below needs a running helper, so this assertion ends the test, while the exit
    // status above is only an expectation and leaves the report here to be printed.
    ASSERT_TRUE(eventually([&] {
        return unitProperty("ActiveState") == "active" && unitProperty("SubState") == "running";
    })) << helperReport();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - began;
    std::cout << "helper active after a restart with " << missing.path
              << " missing: " << took.count() << " s\n";
    // stat ends its line with a newline, hence the one added to the expected text. For the lock,
    // %F gives "regular empty file" only at size zero, so this also checks that it is empty.
    EXPECT_EQ(container->run({"stat", "-c", "%a %U %F", missing.path}).out,
              std::string(missing.made) + "\n");

    addUserWithoutServiceManager("bob", bob);
    auto started = container->run({"orvantactl", "start", "--minutes", "30"}, as("bob", bob));
    ASSERT_EQ(started.status, 0) << started.err;
    // orvantactl can return before sleep is switched off, so the full set of switches is polled;
    // one target not yet masked keeps the comparison false.
    EXPECT_TRUE(eventually([&] { return sleepSwitches(*container) == sleepSwitchedOff(); }, 30s))
        << describe(sleepSwitches(*container)) << "\n"
        << helperReport();
}

// The name becomes the test's suffix, as in ARestartMakesTheMissingPathAndServes/PowerCommandLock,
// so it must be unique and free of slashes and other punctuation.
INSTANTIATE_TEST_SUITE_P(
    MissingPaths, HelperUnitStartSystemTest,
    ::testing::Values(SandboxPath{"PowerCommandLock", "/run/orvanta-power-command.lock",
                                  "600 root regular empty file"},
                      SandboxPath{"PowerCommandMemory", "/run/orvanta-power", "700 root directory"},
                      SandboxPath{"LogindDropIns", "/run/systemd/logind.conf.d",
                                  "755 root directory"}),
    [](const ::testing::TestParamInfo<SandboxPath>& info) { return std::string(info.param.name); });

} // namespace
} // namespace orvanta::test
