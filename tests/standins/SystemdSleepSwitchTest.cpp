/*
 * Checks a switch that turns sleep off by masking five systemd targets and adding a logind
 * drop-in, and turns it on again by undoing what it recorded. Commands go to a model of systemctl
 * that keeps the masks in memory, while the record and the drop-in are real files in a temporary
 * folder. The tests compare the commands, the masks and the files after each step. They hold the
 * switch to an order: the record is written before masking and removed after unmasking and
 * reloading succeed, so an interrupted switch can still be undone. The last tests call the parsers
 * for unit states and for the record directly.
 */
#include "SystemdSleepSwitch.h"

#include "SleepMasks.h"
#include "TempDir.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace orvanta {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives "(none)", which keeps it apart from an empty file, whose
// result is an empty string.
std::string contentsOf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return "(none)";
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

/// Stands in for systemctl over a small model of the unit file states: runtime masks and
/// lasting ones. It records every command, and can be told to fail one verb, after making a
/// number of its masks (a switch that stops half way).
class ModelSystemctl final : public Systemctl {
public:
    explicit ModelSystemctl(fs::path memoryFile) : memoryFile_(std::move(memoryFile)) {}

    // Units are the arguments ending in .target, and the verb is the first other argument without
    // a leading dash. In "--quiet mask --runtime -- sleep.target" the verb is mask and there is
    // one unit. The logind reload has the verb kill and no units, because its service name lacks
    // the suffix.
    SystemctlResult run(const std::vector<std::string>& arguments) override {
        std::string typed;
        for (const auto& argument : arguments)
            typed += (typed.empty() ? "" : " ") + argument;
        commandsRan.push_back(typed);
        std::vector<std::string> units;
        std::string verb;
        for (const auto& argument : arguments) {
            if (argument.ends_with(".target"))
                units.push_back(argument);
            else if (verb.empty() && !argument.starts_with("-"))
                verb = argument;
        }
        // Taken before a mask is made, and also when the mask is about to fail, so a test can see
        // whether the record was already on disk at that moment.
        if (verb == "mask")
            memoryWhenMasking = contentsOf(memoryFile_);
        // Comes before the other verbs so that each of them can be made to fail. The partial work
        // here is always masking, whatever the verb, so madeBeforeFailing is only meaningful when
        // the failing verb is mask.
        if (verb == failingVerb) {
            for (std::size_t i = 0; i < units.size() && i < madeBeforeFailing; ++i)
                runtimeMasks.insert(units[i]);
            return {1, ""};
        }
        if (verb == "is-enabled") {
            std::string out;
            for (const auto& unit : units) {
                // Leaves the unit's line out altogether, so the output is one line short. An empty
                // unreportedUnit matches no target.
                if (unreportedUnit == unit)
                    continue;
                out += lastingMasks.count(unit)   ? "masked\n"
                       : runtimeMasks.count(unit) ? "masked-runtime\n"
                                                  : "static\n";
            }
            // The status is 1 as soon as one mask exists, although the output is complete. The
            // switch therefore has to judge by the lines and not treat this status as a failure.
            return {lastingMasks.size() + runtimeMasks.size() == 0 ? 0 : 1, out};
        }
        // Unmasking takes away runtime masks only; a lasting mask stays. A command without units,
        // such as the reload, changes nothing and succeeds.
        for (const auto& unit : units) {
            if (verb == "mask")
                runtimeMasks.insert(unit);
            else if (verb == "unmask")
                runtimeMasks.erase(unit);
        }
        return {0, ""};
    }

    std::vector<std::string> commandsRan;
    std::set<std::string> runtimeMasks;
    std::set<std::string> lastingMasks;
    // Empty while no command is meant to fail.
    std::string failingVerb;
    std::size_t madeBeforeFailing = 0;
    std::string unreportedUnit;
    // The initial text differs from the "(none)" of a missing file, so a test can tell that no
    // mask command ran from masking without a record.
    std::string memoryWhenMasking = "(not masked)";

private:
    fs::path memoryFile_;
};

// The tests compare whole command strings, so the order of the targets counts. The record lists
// them in the same order.
const std::string allTargets = "sleep.target suspend.target hibernate.target "
                               "hybrid-sleep.target suspend-then-hibernate.target";
const std::string isEnabled = "is-enabled -- " + allTargets;
// The reload is a signal sent through the kill verb, so making kill fail makes the reload fail.
const std::string reload = "kill --kill-whom=main --signal=SIGHUP systemd-logind.service";
const std::string memoryHeader = "orvanta-sleep-masks-v1\n";

class SystemdSleepSwitchTest : public ::testing::Test {
protected:
    SystemdSwitchPlaces places() const {
        return {dir_.path() / "orvanta-power", dir_.path() / "logind.conf.d", ::getuid()};
    }
    fs::path memoryFile() const { return dir_.path() / "orvanta-power" / "sleep-masks"; }
    fs::path dropIn() const { return dir_.path() / "logind.conf.d" / "orvanta-power.conf"; }
    // Lists runtime masks first and lasting ones after them, each group in alphabetical order
    // because the sets are sorted, with a space after each entry. No masks give an empty string.
    std::string masks() const {
        std::string text;
        for (const auto& unit : systemctl_.runtimeMasks)
            text += unit + " ";
        for (const auto& unit : systemctl_.lastingMasks)
            text += unit + "(lasting) ";
        return text;
    }

    // The order of these members matters: the initializers of systemctl_ and switch_ build their
    // paths from dir_, and switch_ is given systemctl_, so each must exist before the next.
    test::TempDir dir_;
    ModelSystemctl systemctl_{memoryFile()};
    SystemdSleepSwitch switch_{systemctl_, places()};
};

TEST_F(SystemdSleepSwitchTest, SwitchingOffMasksEveryTargetAfterRememberingThemAndOnUndoesIt) {
    EXPECT_FALSE(switch_.sleepDisabled());
    switch_.setSleepDisabled(true);
    EXPECT_TRUE(switch_.sleepDisabled());
    EXPECT_EQ(systemctl_.memoryWhenMasking, memoryHeader + "sleep.target\nsuspend.target\n"
                                                           "hibernate.target\nhybrid-sleep.target\n"
                                                           "suspend-then-hibernate.target\n");
    EXPECT_EQ(contentsOf(dropIn()), "# Made by Orvanta's power-management stand-in while sleep is "
                                    "switched off, and removed\n"
                                    "# when it is switched back on: closing the lid is not even "
                                    "attempted as a suspend.\n"
                                    "[Login]\n"
                                    "HandleLidSwitch=ignore\n"
                                    "HandleLidSwitchExternalPower=ignore\n"
                                    "HandleLidSwitchDocked=ignore\n");
    struct stat memory {};
    ASSERT_EQ(::stat(memoryFile().c_str(), &memory), 0);
    // The mask 07777 takes in the set-id and sticky bits too, so these must be clear as well.
    EXPECT_EQ(memory.st_mode & 07777, 0600u);
    struct stat folder {};
    ASSERT_EQ(::stat(memoryFile().parent_path().c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 07777, 0700u);

    switch_.setSleepDisabled(false);
    EXPECT_FALSE(switch_.sleepDisabled());
    EXPECT_EQ(masks(), "");
    EXPECT_FALSE(fs::exists(dropIn()));
    EXPECT_FALSE(fs::exists(memoryFile()));
    // Each sleepDisabled call asks for the states once. Switching off asks, masks and reloads;
    // switching on unmasks and reloads without asking, because the record already says which masks
    // to undo.
    EXPECT_EQ(systemctl_.commandsRan,
              (std::vector<std::string>{
                  isEnabled, isEnabled, "--quiet mask --runtime -- " + allTargets, reload,
                  isEnabled, "--quiet unmask --runtime -- " + allTargets, reload, isEnabled}));
}

TEST_F(SystemdSleepSwitchTest, MasksThatOthersMadeAreLeftAlone) {
    systemctl_.runtimeMasks = {"sleep.target"};
    systemctl_.lastingMasks = {"hibernate.target"};
    // Sleep counts as disabled only when all five targets are masked; here three are not.
    EXPECT_FALSE(switch_.sleepDisabled());
    switch_.setSleepDisabled(true);
    EXPECT_TRUE(switch_.sleepDisabled());
    switch_.setSleepDisabled(false);
    EXPECT_EQ(masks(), "sleep.target hibernate.target(lasting) ");
    // Command 0 comes from the sleepDisabled call above and command 1 is the switch's own
    // question, so the mask is command 2. It names only the three targets that were still
    // unmasked.
    EXPECT_EQ(systemctl_.commandsRan[2], "--quiet mask --runtime -- suspend.target "
                                         "hybrid-sleep.target suspend-then-hibernate.target");
    EXPECT_EQ(systemctl_.commandsRan[5], "--quiet unmask --runtime -- suspend.target "
                                         "hybrid-sleep.target suspend-then-hibernate.target");
}

TEST_F(SystemdSleepSwitchTest, AllMaskedByOthersReadsOffAndOnlyTheDropInIsOurs) {
    systemctl_.runtimeMasks = {"sleep.target", "suspend.target", "hibernate.target"};
    systemctl_.lastingMasks = {"hybrid-sleep.target", "suspend-then-hibernate.target"};
    EXPECT_TRUE(switch_.sleepDisabled());
    switch_.setSleepDisabled(true);
    EXPECT_TRUE(fs::exists(dropIn()));
    // With nothing left to mask the record is just its header. It is written all the same, and no
    // mask or unmask command with an empty list of units is run.
    EXPECT_EQ(contentsOf(memoryFile()), memoryHeader);
    switch_.setSleepDisabled(false);
    // Still true, because the masks of others remain and they cover all the targets.
    EXPECT_TRUE(switch_.sleepDisabled());
    EXPECT_FALSE(fs::exists(dropIn()));
    EXPECT_EQ(systemctl_.commandsRan,
              (std::vector<std::string>{isEnabled, isEnabled, reload, reload, isEnabled}));
}

TEST_F(SystemdSleepSwitchTest, AHalfAppliedSwitchFailsAndIsUndoneByTheNextSwitchOn) {
    systemctl_.failingVerb = "mask";
    systemctl_.madeBeforeFailing = 2;
    try {
        switch_.setSleepDisabled(true);
        ADD_FAILURE() << "a failing mask must fail the switch";
    } catch (const PmsetError& error) {
        EXPECT_STREQ(error.what(), ("systemctl --quiet mask --runtime -- " + allTargets +
                                    ": failed with exit status 1")
                                       .c_str());
    }
    EXPECT_EQ(masks(), "sleep.target suspend.target ");
    // The drop-in is made only after masking has succeeded, so a failed mask leaves the record and
    // two masks behind but no drop-in.
    EXPECT_FALSE(fs::exists(dropIn()));
    systemctl_.failingVerb.clear();

    // The record was written before the failure, so it covers the masks that were made. Undoing it
    // may also name targets that never got masked, which must do no harm.
    switch_.setSleepDisabled(false);
    EXPECT_EQ(masks(), "");
    EXPECT_FALSE(fs::exists(memoryFile()));
    // The record alone asks for the reload: the run may have stopped after the drop-in.
    EXPECT_EQ(systemctl_.commandsRan.back(), reload);
}

TEST_F(SystemdSleepSwitchTest, AFailedReloadKeepsTheRecordSoThatTheNextSwitchOnReloads) {
    switch_.setSleepDisabled(true);
    systemctl_.failingVerb = "kill";
    EXPECT_THROW(switch_.setSleepDisabled(false), PmsetError);
    // By now the drop-in is gone, so the record is the only sign left that a reload is still owed.
    EXPECT_FALSE(fs::exists(dropIn()));
    EXPECT_TRUE(fs::exists(memoryFile()));
    systemctl_.failingVerb.clear();
    systemctl_.commandsRan.clear();
    switch_.setSleepDisabled(false);
    // The second attempt repeats the whole undoing from the record, including unmasking targets
    // that are already unmasked.
    EXPECT_EQ(systemctl_.commandsRan,
              (std::vector<std::string>{"--quiet unmask --runtime -- " + allTargets, reload}));
    EXPECT_FALSE(fs::exists(memoryFile()));
}

TEST_F(SystemdSleepSwitchTest, SwitchingOffAgainKeepsWhatItRemembered) {
    switch_.setSleepDisabled(true);
    // Someone unmasked one of ours; switching off again masks it again and still owns them all.
    systemctl_.runtimeMasks.erase("suspend.target");
    switch_.setSleepDisabled(true);
    // The first switch off ran commands 0 to 2 and the second one's question is command 3, so its
    // mask is command 4. It names the one target that had lost its mask.
    EXPECT_EQ(systemctl_.commandsRan[4], "--quiet mask --runtime -- suspend.target");
    // Had the second switch off replaced the record with its own single target, the other four
    // masks would stay behind here.
    switch_.setSleepDisabled(false);
    EXPECT_EQ(masks(), "");
}

TEST_F(SystemdSleepSwitchTest, AnUntrustworthyRecordStopsSwitchingOnBeforeAnyCommand) {
    // Starts from a real switched-off state, so there are masks and a drop-in that a wrongly
    // accepted record could lead the switch to undo.
    switch_.setSleepDisabled(true);
    systemctl_.commandsRan.clear();
    const std::string shown = "cannot read " + memoryFile().string() + ": ";
    struct Case {
        std::string name;
        std::string contents;
        mode_t mode;
        std::string message;
    };
    // In the last case the contents are valid, so the mode alone is the reason for refusal, and
    // its message differs from that for bad contents.
    const std::vector<Case> cases = {
        {"another version", "orvanta-sleep-masks-v2\n", 0600, "not a record of sleep masks"},
        {"a unit of someone else", memoryHeader + "sshd.service\n", 0600,
         "not a record of sleep masks"},
        {"a repeated unit", memoryHeader + "sleep.target\nsleep.target\n", 0600,
         "not a record of sleep masks"},
        {"no final newline", memoryHeader + "sleep.target", 0600, "not a record of sleep masks"},
        {"readable by others", memoryHeader, 0644, "not a regular root-only file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removing the old file gives each case a new one instead of rewriting one with the mode
        // of the case before. The chmod then sets the exact mode, whatever the umask left.
        fs::remove(memoryFile());
        std::ofstream(memoryFile(), std::ios::binary) << c.contents;
        ::chmod(memoryFile().c_str(), c.mode);
        try {
            switch_.setSleepDisabled(false);
            ADD_FAILURE() << "switched on past the record";
        } catch (const PmsetError& error) {
            EXPECT_EQ(error.what(), shown + c.message);
        }
    }
    // The record is checked before the first command, so a refusal leaves the masks and the
    // drop-in as they were.
    EXPECT_EQ(systemctl_.commandsRan, std::vector<std::string>{});
    EXPECT_TRUE(fs::exists(dropIn()));
}

// The four reported targets are all masked, so ignoring the missing fifth would read as sleep
// disabled. Both asking and switching must fail instead of guessing.
TEST_F(SystemdSleepSwitchTest, AStateThatSystemctlCannotTellIsAFailure) {
    systemctl_.unreportedUnit = "hibernate.target";
    systemctl_.runtimeMasks = {"sleep.target", "suspend.target", "hybrid-sleep.target",
                               "suspend-then-hibernate.target"};
    EXPECT_THROW(switch_.sleepDisabled(), PmsetError);
    EXPECT_THROW(switch_.setSleepDisabled(true), PmsetError);
    EXPECT_FALSE(fs::exists(dropIn()));
}

TEST(SleepMasks, UnitFileStatesComeOnePerTarget) {
    struct Case {
        std::string output;
        bool valid;
        bool allMasked;
    };
    // Valid output is exactly five known states, each ended by a newline. Four or six lines, a
    // blank line, a missing final newline or an unknown word is refused. Lasting and runtime masks
    // both count as masked, and a single static target makes the answer false.
    const std::vector<Case> cases = {
        {"masked\nmasked-runtime\nmasked\nmasked\nmasked-runtime\n", true, true},
        {"masked\nmasked\nmasked\nmasked\nstatic\n", true, false},
        {"static\nstatic\nstatic\nstatic\nstatic\n", true, false},
        {"masked\nmasked\nmasked\nmasked\n", false, false},
        {"masked\nmasked\nmasked\nmasked\nmasked\nmasked\n", false, false},
        {"masked\nmasked\nmasked\nmasked\nmasked", false, false},
        {"masked\nmasked\n\nmasked\nmasked\n", false, false},
        {"masked\nmasked\nmasked\nmasked\nMasked!\n", false, false},
        {"", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        if (!c.valid) {
            EXPECT_THROW(parseUnitFileStates(c.output), PmsetError);
            continue;
        }
        EXPECT_EQ(allTargetsMasked(parseUnitFileStates(c.output)), c.allMasked);
    }
}

TEST(SleepMasks, TheRecordReadsBackWhatWasWritten) {
    // The empty list matters too: a record with no masks is valid and must read back as empty, not
    // as an error.
    for (const std::vector<std::string>& masks :
         {std::vector<std::string>{}, std::vector<std::string>{"hibernate.target"},
          std::vector<std::string>{"sleep.target", "suspend-then-hibernate.target"}})
        EXPECT_EQ(parseMaskMemory(maskMemoryText(masks)), masks);
}

} // namespace
} // namespace orvanta
