// The pmset stand-in against a real systemd with logind: switching sleep off makes it
// impossible (runtime masks, refused starts, CanSuspend "no", the lid ignored), switching it
// back on restores exactly what was there, and what others masked is never touched.

#include "Logind.h"
#include "SystemContainer.h"
#include "tests/standins/pmset/PmsetListing.h"
#include "tests/support/Eventually.h"

#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace orvanta::test {
namespace {

using namespace std::chrono_literals;

// An ordinary user with no root rights, for the calls that must work or be refused without them.
constexpr uid_t alice = 4243;

// The order matters: `states()` passes the targets to systemctl in this order and gets one answer
// for each, so the expected strings below go by position. In "masked-runtime static masked static
// static ", for instance, the third word is hibernate.target.
const std::vector<std::string> targets = {"sleep.target", "suspend.target", "hibernate.target",
                                          "hybrid-sleep.target", "suspend-then-hibernate.target"};
// The same five names as in `targets`, joined by spaces for a unit file's After= line; a change to
// one list has to be made in the other.
const std::string allTargets = "sleep.target suspend.target hibernate.target "
                               "hybrid-sleep.target suspend-then-hibernate.target";
// On and off here speak of sleep, not of the setting: after `disablesleep 1` the tests expect
// `listingOff`, after `disablesleep 0` `listingOn`.
const std::string& listingOn = pmsetListingOn;
const std::string& listingOff = pmsetListingOff;

// Folds output, errors and exit status into one string, so that a single comparison also catches a
// stray warning or a wrong status. A silent success reads "[stderr] [status] 0".
std::string transcript(const ProgramResult& result) {
    return result.out + "[stderr] " + result.err + "[status] " + std::to_string(result.status);
}

class PmsetSystemTest : public SystemContainerTest {
protected:
    std::string pmset() const { return SystemContainer::insideBuild(libexecPath("pmset")); }

    // Hands back the result whatever the status, since several tests expect pmset to refuse or
    // fail.
    ProgramResult run(const std::vector<std::string>& arguments,
                      const SystemContainer::RunOptions& options = {}) const {
        std::vector<std::string> args = {pmset()};
        args.insert(args.end(), arguments.begin(), arguments.end());
        return container->run(args, options);
    }
    // "1" switches sleep off and "0" switches it back on. It runs with the default options, which
    // have the root rights that the switch demands.
    std::string switched(const std::string& value) const {
        return transcript(run({"-a", "disablesleep", value}));
    }
    /// `systemctl is-enabled` of every target, on one line.
    std::string states() const {
        // The exit status is left aside: is-enabled returns a non-zero one when all the units are
        // masked, which is a state these tests expect.
        std::vector<std::string> args = {"systemctl", "is-enabled"};
        args.insert(args.end(), targets.begin(), targets.end());
        std::string text = container->run(args).out;
        // The last newline becomes a space too, so every expected string has to end in a space.
        for (char& c : text) {
            if (c == '\n') {
                c = ' ';
            }
        }
        return text;
    }
    /// logind's lid settings, as it holds them now.
    std::string lid() const {
        std::string text;
        for (const char* property :
             {"HandleLidSwitch", "HandleLidSwitchExternalPower", "HandleLidSwitchDocked"}) {
            text += std::string(property) + "=" + managerString(*container, property) + " ";
        }
        return text;
    }
    std::string memoryAndDropIn() const {
        // The semicolon lets the second listing run even if the first folder is missing, and ls
        // reports a missing folder on stderr, which is dropped. An empty result thus means that
        // both folders are empty or gone.
        return container
            ->run({"sh", "-c", "ls -A /run/orvanta-power; ls -A /run/systemd/logind.conf.d"})
            .out;
    }
};

TEST_F(PmsetSystemTest, SwitchingOffMakesSleepImpossibleAndSwitchingOnRestoresIt) {
    container->fakeSleepStates();
    // Recorded rather than written out, so that the end of the test compares with whatever this
    // logind started with.
    const std::string lidBefore = lid();
    const std::string staticStates = "static static static static static ";
    ASSERT_EQ(states(), staticStates);
    // Sleep has to be possible at the start, or the "no" after the switch would prove nothing.
    ASSERT_EQ(canSuspend(*container), "yes");
    EXPECT_EQ(transcript(run({"-g"})), listingOn + "[stderr] [status] 0");

    EXPECT_EQ(switched("1"), "[stderr] [status] 0");
    EXPECT_EQ(transcript(run({"-g"})), listingOff + "[stderr] [status] 0");
    EXPECT_EQ(states(), "masked-runtime masked-runtime masked-runtime masked-runtime "
                        "masked-runtime ");
    // The whole message is compared, because it names the mask as the reason for the refusal; a
    // non-zero status alone could come from any other failure.
    auto start = container->run({"systemctl", "start", "suspend.target"});
    EXPECT_EQ(
        transcript(start),
        "[stderr] Failed to start suspend.target: Unit suspend.target is masked.\n[status] 1");
    EXPECT_EQ(canSuspend(*container), "no");
    const std::string ignored = "HandleLidSwitch=ignore HandleLidSwitchExternalPower=ignore "
                                "HandleLidSwitchDocked=ignore ";
    // logind reads its drop-ins when the signal reaches it, a moment after the switch returns.
    EXPECT_TRUE(eventually([&] { return lid() == ignored; })) << lid();
    EXPECT_EQ(container->check({"stat", "-c", "%a %u %n", "/run/orvanta-power",
                                "/run/orvanta-power/sleep-masks",
                                "/run/systemd/logind.conf.d/orvanta-power.conf"}),
              "700 0 /run/orvanta-power\n600 0 /run/orvanta-power/sleep-masks\n"
              "644 0 /run/systemd/logind.conf.d/orvanta-power.conf\n");
    // The kernel still offers its sleep states, so the "no" from logind doesn't come from their
    // having vanished.
    EXPECT_EQ(container->readFile("/sys/power/state"), "freeze mem\n");

    EXPECT_EQ(switched("0"), "[stderr] [status] 0");
    EXPECT_EQ(transcript(run({"-g"})), listingOn + "[stderr] [status] 0");
    EXPECT_EQ(states(), staticStates);
    EXPECT_EQ(canSuspend(*container), "yes");
    EXPECT_TRUE(eventually([&] { return lid() == lidBefore; })) << lid();
    EXPECT_EQ(memoryAndDropIn(), "");
    // The same logind throughout: reloaded, never restarted.
    EXPECT_EQ(container->check(
                  {"systemctl", "show", "-p", "NRestarts", "--value", "systemd-logind.service"}),
              "0\n");
}

TEST_F(PmsetSystemTest, MasksThatSomeoneElseMadeAreNeverRemoved) {
    container->check({"systemctl", "mask", "--runtime", "--quiet", "sleep.target"});
    container->check({"systemctl", "mask", "--quiet", "hibernate.target"});
    // Two masked targets out of five still read as sleep switched on; the listing changes only
    // once all five are masked.
    EXPECT_EQ(transcript(run({"-g"})), listingOn + "[stderr] [status] 0");
    EXPECT_EQ(switched("1"), "[stderr] [status] 0");
    EXPECT_EQ(states(), "masked-runtime masked-runtime masked masked-runtime masked-runtime ");
    // Only the three masks that this switch added are remembered. sleep.target and
    // hibernate.target were masked already, so they are missing here, and that is what keeps the
    // next switch from unmasking them.
    EXPECT_EQ(container->readFile("/run/orvanta-power/sleep-masks"),
              "orvanta-sleep-masks-v1\nsuspend.target\nhybrid-sleep.target\n"
              "suspend-then-hibernate.target\n");
    EXPECT_EQ(switched("0"), "[stderr] [status] 0");
    // The three remembered targets are static again, while the runtime mask and the permanent one
    // made above remain.
    EXPECT_EQ(states(), "masked-runtime static masked static static ");

    // All five masked by someone else: sleep reads as switched off, for any user, and
    // switching either way leaves those masks where they are.
    std::vector<std::string> mask = {"systemctl", "mask", "--runtime", "--quiet"};
    mask.insert(mask.end(), targets.begin(), targets.end());
    container->check(mask);
    container->addUser("alice", alice);
    SystemContainer::RunOptions asAlice;
    asAlice.uid = alice;
    EXPECT_EQ(transcript(run({"-g"}, asAlice)), listingOff + "[stderr] [status] 0");
    EXPECT_EQ(switched("1"), "[stderr] [status] 0");
    EXPECT_EQ(switched("0"), "[stderr] [status] 0");
    // hibernate.target still reads "masked" and not "masked-runtime": its permanent mask in /etc
    // takes precedence over the one just added under /run.
    const std::string othersMasks =
        "masked-runtime masked-runtime masked masked-runtime masked-runtime ";
    EXPECT_EQ(states(), othersMasks);
    // Switching on succeeded, yet sleep still reads as off: a status of 0 says that pmset's own
    // masks are gone, not that sleep is possible.
    EXPECT_EQ(transcript(run({"-g"})), listingOff + "[stderr] [status] 0");
}

TEST_F(PmsetSystemTest, TargetsThatTheManagerKeepsLoadedAreMaskedAsWell) {
    container->fakeSleepStates();
    // A running service ordered after the targets keeps them loaded, as units that take part in
    // sleeping do on a real machine: the manager goes by their masks only once it has reloaded.
    container->writeFile("/run/systemd/system/systest-after-sleep.service",
                         "[Unit]\nAfter=" + allTargets +
                             "\n[Service]\nExecStart=/bin/sleep infinity\n");
    container->check({"systemctl", "daemon-reload"});
    container->check({"systemctl", "start", "systest-after-sleep.service"});
    ASSERT_EQ(
        container->check({"systemctl", "show", "-p", "LoadState", "--value", "suspend.target"}),
        "loaded\n");

    EXPECT_EQ(switched("1"), "[stderr] [status] 0");
    EXPECT_EQ(transcript(run({"-g"})), listingOff + "[stderr] [status] 0");
    EXPECT_EQ(canSuspend(*container), "no");
    EXPECT_NE(container->run({"systemctl", "start", "suspend.target"}).status, 0);

    EXPECT_EQ(switched("0"), "[stderr] [status] 0");
    EXPECT_EQ(transcript(run({"-g"})), listingOn + "[stderr] [status] 0");
    EXPECT_EQ(canSuspend(*container), "yes");
}

TEST_F(PmsetSystemTest, AHalfAppliedSwitchFailsAndTheNextSwitchOnUndoesIt) {
    container->fakeSleepStates();
    // A unit file of the administrator's where the mask of one target would go.
    container->writeFile("/run/systemd/system/hibernate.target",
                         container->readFile("/usr/lib/systemd/system/hibernate.target"));
    container->check({"systemctl", "daemon-reload"});
    EXPECT_EQ(switched("1"), "[stderr] pmset: cannot mask the sleep targets: File "
                             "/run/systemd/system/hibernate.target already exists.\n[status] 1");
    // The failure doesn't roll back: the four other targets stay masked and only hibernate.target,
    // the third, is still static.
    EXPECT_EQ(states(), "masked-runtime masked-runtime static masked-runtime masked-runtime ");
    // With four of five masked the listing still says on, so it can't tell a half-applied switch
    // from one never made.
    EXPECT_EQ(transcript(run({"-g"})), listingOn + "[stderr] [status] 0");

    EXPECT_EQ(switched("0"), "[stderr] [status] 0");
    EXPECT_EQ(states(), "static static static static static ");
    EXPECT_EQ(canSuspend(*container), "yes");
    // The undo clears the memory and the drop-in as well, just as after a switch that went
    // through.
    EXPECT_EQ(memoryAndDropIn(), "");
    // The administrator's unit file is not a mask, so it stays.
    EXPECT_EQ(container->run({"test", "-f", "/run/systemd/system/hibernate.target"}).status, 0);
}

TEST_F(PmsetSystemTest, AnyUserReadsTheSettingAndOnlyRootSwitchesIt) {
    container->addUser("alice", alice);
    SystemContainer::RunOptions asAlice;
    asAlice.uid = alice;
    EXPECT_EQ(transcript(run({"-g"}, asAlice)), listingOn + "[stderr] [status] 0");
    EXPECT_EQ(transcript(run({"-a", "disablesleep", "1"}, asAlice)),
              "[stderr] pmset: changing settings requires root\n[status] 1");
    EXPECT_EQ(switched("1"), "[stderr] [status] 0");
    // Alice can't look into /run/orvanta-power, which has mode 700 and belongs to root, so her
    // listing has to come from something other than the memory kept there.
    EXPECT_EQ(transcript(run({"-g"}, asAlice)), listingOff + "[stderr] [status] 0");
    EXPECT_EQ(transcript(run({"-a", "disablesleep", "0"}, asAlice)),
              "[stderr] pmset: changing settings requires root\n[status] 1");
    // The refused call changed nothing: sleep is still switched off.
    EXPECT_EQ(transcript(run({"-g"}, asAlice)), listingOff + "[stderr] [status] 0");
    EXPECT_EQ(switched("0"), "[stderr] [status] 0");
}

TEST_F(PmsetSystemTest, SwitchingOnWhileLogindIsStoppedSucceeds) {
    EXPECT_EQ(switched("1"), "[stderr] [status] 0");
    container->check({"systemctl", "stop", "systemd-logind.service"});
    // There is no running logind to tell about the removed drop-in, and that must not turn the
    // switch into a failure.
    EXPECT_EQ(switched("0"), "[stderr] [status] 0");
    EXPECT_EQ(states(), "static static static static static ");
    EXPECT_EQ(memoryAndDropIn(), "");
    // Started again, it reads no drop-in of ours.
    container->check({"systemctl", "start", "systemd-logind.service"});
    // "suspend" is logind's built-in default for the lid, so the "ignore" from the drop-in is
    // gone.
    EXPECT_EQ(managerString(*container, "HandleLidSwitch"), "suspend");
}

} // namespace
} // namespace orvanta::test
