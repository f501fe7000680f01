/*
 * Drives a SystemdSleepSwitch against ModelSystemd, which acts both as the manager it commands and
 * as the source of the unit states it reads. The checks cover the model's masks, the order of its
 * recorded calls, and the record and drop-in files in a temporary folder. Switching sleep off
 * reads the states, records the masks about to be made, masks, and then has a running logind
 * reload. Switching it on works from the record, which is removed last. Several tests index into
 * the recorded calls, so one more reading or command in the switch shifts them.
 */
#include "standins/pmset/SystemdSleepSwitch.h"

#include "standins/pmset/SleepMasks.h"
#include "tests/support/FileText.h"
#include "tests/support/TempDir.h"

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

// The marker keeps a missing file apart from an empty one when a comparison fails.
std::string contentsOf(const fs::path& file) {
    return test::fileText(file).value_or("(none)");
}

/// Stands in for systemd's manager and its unit load states over a small model of them: runtime
/// masks and lasting ones. It records every call ("mask UNITS", "unmask UNITS", "hangup UNIT")
/// and every reading ("read-states"), and can be told to refuse one kind of call, after making
/// a number of its masks (a switch that stops half way), as the manager refuses a mask whose
/// place holds a unit file.
class ModelSystemd final : public SystemdManager, public UnitStates {
public:
    explicit ModelSystemd(fs::path memoryFile) : memoryFile_(std::move(memoryFile)) {}

    // The record is read before the call is noted or refused, so memoryWhenMasking holds what was
    // on disk at the moment of masking. A switch that masked first and wrote its record afterwards
    // would leave "(none)" here.
    void maskUntilReboot(const std::vector<std::string>& units) override {
        memoryWhenMasking = contentsOf(memoryFile_);
        change("mask", units);
    }
    void unmaskUntilReboot(const std::vector<std::string>& units) override {
        change("unmask", units);
    }
    void hangUp(const std::string& unit) override { change("hangup", {unit}); }

    // Runtime and lasting masks both read as "masked", so the states alone do not tell the switch
    // which kind it met. A query that names logind is noted as "read-logind", which keeps it apart
    // from a reading of the sleep targets in the expected call lists.
    std::vector<UnitState> read(const std::vector<std::string>& units) override {
        std::string asked = "read-states";
        std::vector<UnitState> states;
        for (const auto& unit : units) {
            if (unit == "systemd-logind.service") {
                asked = "read-logind";
                states.push_back({"loaded", logindActive});
                continue;
            }
            // The unit is left out rather than given an empty state, so the answer is shorter than
            // the question: five units asked, four states returned.
            if (unreportedUnit == unit) {
                continue;
            }
            states.push_back(
                {lastingMasks.count(unit) || runtimeMasks.count(unit) ? "masked" : "loaded",
                 "inactive"});
        }
        commandsRan.push_back(asked);
        return states;
    }

    std::vector<std::string> commandsRan;
    static constexpr const char* refusal = "cannot do it: the manager refused";
    std::set<std::string> runtimeMasks;
    std::set<std::string> lastingMasks;
    std::string failingVerb;
    std::size_t madeBeforeFailing = 0;
    std::string unreportedUnit;
    std::string logindActive = "active";
    std::string memoryWhenMasking = "(not masked)";

private:
    void change(const std::string& verb, const std::vector<std::string>& units) {
        std::string typed = verb;
        for (const auto& unit : units) {
            typed += " " + unit;
        }
        // Noted before any refusal, so a refused call still appears in commandsRan.
        commandsRan.push_back(typed);
        if (verb == failingVerb) {
            // With five units and madeBeforeFailing at 2, the first two become runtime masks and
            // the other three do not. At the default of 0 a refusal leaves the masks as they were.
            for (std::size_t i = 0; i < units.size() && i < madeBeforeFailing; ++i) {
                runtimeMasks.insert(units[i]);
            }
            throw PmsetError(refusal);
        }
        // A hangup matches neither verb and so is only recorded.
        for (const auto& unit : units) {
            if (verb == "mask") {
                runtimeMasks.insert(unit);
            } else if (verb == "unmask") {
                runtimeMasks.erase(unit);
            }
        }
    }

    fs::path memoryFile_;
};

// The sequence matters: change() joins the units in the order it was given them, so the
// comparisons also fix the order in which the switch names its targets.
const std::string allTargets = "sleep.target suspend.target hibernate.target "
                               "hybrid-sleep.target suspend-then-hibernate.target";
const std::string readStates = "read-states";
const std::string askLogind = "read-logind";
const std::string reload = "hangup systemd-logind.service";
const std::string memoryHeader = "orvanta-sleep-masks-v1\n";

class SystemdSleepSwitchTest : public ::testing::Test {
protected:
    SystemdSwitchPlaces places() const {
        // The uid is that of the test process, because the files made during a test belong to it
        // and not to root.
        return {dir.path() / "orvanta-power", dir.path() / "logind.conf.d", ::getuid()};
    }
    fs::path memoryFile() const { return dir.path() / "orvanta-power" / "sleep-masks"; }
    fs::path dropIn() const { return dir.path() / "logind.conf.d" / "orvanta-power.conf"; }
    // Runtime masks come first, then lasting ones, each group sorted by its set and each name
    // followed by a space. No masks at all gives an empty string.
    std::string masks() const {
        std::string text;
        for (const auto& unit : systemd.runtimeMasks) {
            text += unit + " ";
        }
        for (const auto& unit : systemd.lastingMasks) {
            text += unit + "(lasting) ";
        }
        return text;
    }

    // The order of these members is needed: memoryFile() reads dir while systemd is being
    // initialised, and sleepSwitch is built on systemd, which it receives once as manager and once
    // as unit states.
    test::TempDir dir;
    ModelSystemd systemd{memoryFile()};
    SystemdSleepSwitch sleepSwitch{systemd, systemd, places()};
};

TEST_F(SystemdSleepSwitchTest, SwitchingOffMasksEveryTargetAfterRememberingThemAndOnUndoesIt) {
    EXPECT_FALSE(sleepSwitch.sleepDisabled());
    sleepSwitch.setSleepDisabled(true);
    EXPECT_TRUE(sleepSwitch.sleepDisabled());
    EXPECT_EQ(systemd.memoryWhenMasking, memoryHeader + "sleep.target\nsuspend.target\n"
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
    // The mask 07777 drops the file type bits, leaving only the permission and special bits to
    // compare.
    EXPECT_EQ(memory.st_mode & 07777, 0600u);
    struct stat folder {};
    ASSERT_EQ(::stat(memoryFile().parent_path().c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 07777, 0700u);

    sleepSwitch.setSleepDisabled(false);
    EXPECT_FALSE(sleepSwitch.sleepDisabled());
    EXPECT_EQ(masks(), "");
    EXPECT_FALSE(fs::exists(dropIn()));
    EXPECT_FALSE(fs::exists(memoryFile()));
    // The first, sixth and last readings come from the three sleepDisabled() calls. Switching off
    // adds a reading of its own before it masks, while switching on adds none.
    EXPECT_EQ(systemd.commandsRan,
              (std::vector<std::string>{readStates, readStates, "mask " + allTargets, askLogind,
                                        reload, readStates, "unmask " + allTargets, askLogind,
                                        reload, readStates}));
}

TEST_F(SystemdSleepSwitchTest, MasksThatOthersMadeAreLeftAlone) {
    systemd.runtimeMasks = {"sleep.target"};
    // One mask of each kind, so that neither a foreign runtime mask nor a foreign lasting one may
    // be claimed by the switch.
    systemd.lastingMasks = {"hibernate.target"};
    EXPECT_FALSE(sleepSwitch.sleepDisabled());
    sleepSwitch.setSleepDisabled(true);
    EXPECT_TRUE(sleepSwitch.sleepDisabled());
    sleepSwitch.setSleepDisabled(false);
    EXPECT_EQ(masks(), "sleep.target hibernate.target(lasting) ");
    // Calls 0 and 1 are the readings by sleepDisabled() and by the switch, so the mask is call 2.
    // Logind's state, the reload and another reading follow as 3 to 5, which puts the unmask at 6.
    EXPECT_EQ(systemd.commandsRan[2], "mask suspend.target "
                                      "hybrid-sleep.target suspend-then-hibernate.target");
    EXPECT_EQ(systemd.commandsRan[6], "unmask suspend.target "
                                      "hybrid-sleep.target suspend-then-hibernate.target");
}

TEST_F(SystemdSleepSwitchTest, AllMaskedByOthersReadsOffAndOnlyTheDropInIsOurs) {
    systemd.runtimeMasks = {"sleep.target", "suspend.target", "hibernate.target"};
    systemd.lastingMasks = {"hybrid-sleep.target", "suspend-then-hibernate.target"};
    EXPECT_TRUE(sleepSwitch.sleepDisabled());
    sleepSwitch.setSleepDisabled(true);
    EXPECT_TRUE(fs::exists(dropIn()));
    // A header with no units is a valid record: it says that the switch ran and made no masks.
    EXPECT_EQ(contentsOf(memoryFile()), memoryHeader);
    sleepSwitch.setSleepDisabled(false);
    EXPECT_TRUE(sleepSwitch.sleepDisabled());
    EXPECT_FALSE(fs::exists(dropIn()));
    // With nothing to mask or unmask, neither command is sent, yet logind is reloaded both ways
    // because the drop-in came and went.
    EXPECT_EQ(systemd.commandsRan,
              (std::vector<std::string>{readStates, readStates, askLogind, reload, askLogind,
                                        reload, readStates}));
}

TEST_F(SystemdSleepSwitchTest, AHalfAppliedSwitchFailsAndIsUndoneByTheNextSwitchOn) {
    systemd.failingVerb = "mask";
    systemd.madeBeforeFailing = 2;
    // Caught by hand rather than with EXPECT_THROW, so that the manager's own message can be
    // checked to come through unchanged.
    try {
        sleepSwitch.setSleepDisabled(true);
        ADD_FAILURE() << "a failing mask must fail the switch";
    } catch (const PmsetError& error) {
        EXPECT_STREQ(error.what(), ModelSystemd::refusal);
    }
    EXPECT_EQ(masks(), "sleep.target suspend.target ");
    EXPECT_FALSE(fs::exists(dropIn()));
    systemd.failingVerb.clear();

    // The record was written before the refused mask, so it also lists targets that never got
    // masked. Unmasking those changes nothing in the model.
    sleepSwitch.setSleepDisabled(false);
    EXPECT_EQ(masks(), "");
    EXPECT_FALSE(fs::exists(memoryFile()));
    // The record alone asks for the reload: the run may have stopped after the drop-in.
    EXPECT_EQ(systemd.commandsRan.back(), reload);
}

TEST_F(SystemdSleepSwitchTest, AFailedReloadKeepsTheRecordSoThatTheNextSwitchOnReloads) {
    sleepSwitch.setSleepDisabled(true);
    systemd.failingVerb = "hangup";
    // The drop-in is already gone when the reload is refused, so only the surviving record can
    // tell the next run that a reload is still owed.
    EXPECT_THROW(sleepSwitch.setSleepDisabled(false), PmsetError);
    EXPECT_FALSE(fs::exists(dropIn()));
    EXPECT_TRUE(fs::exists(memoryFile()));
    systemd.failingVerb.clear();
    systemd.commandsRan.clear();
    sleepSwitch.setSleepDisabled(false);
    EXPECT_EQ(systemd.commandsRan,
              (std::vector<std::string>{"unmask " + allTargets, askLogind, reload}));
    EXPECT_FALSE(fs::exists(memoryFile()));
}

TEST_F(SystemdSleepSwitchTest, SwitchingOffAgainKeepsWhatItRemembered) {
    sleepSwitch.setSleepDisabled(true);
    // Someone unmasked one of ours; switching off again masks it again and still owns them all.
    systemd.runtimeMasks.erase("suspend.target");
    sleepSwitch.setSleepDisabled(true);
    // No sleepDisabled() call comes first here, so the first switch takes calls 0 to 3 (reading,
    // mask, logind's state, reload) and the second takes 4 for its reading and 5 for its mask.
    EXPECT_EQ(systemd.commandsRan[5], "mask suspend.target");
    sleepSwitch.setSleepDisabled(false);
    // An empty result shows that the second switch did not replace the record with suspend.target
    // alone, which would have left four masks behind.
    EXPECT_EQ(masks(), "");
}

TEST_F(SystemdSleepSwitchTest, ALogindThatIsNotRunningIsNotSignalled) {
    // It reads the drop-in when it starts, so switching either way still succeeds.
    for (const char* state : {"inactive", "failed"}) {
        SCOPED_TRACE(state);
        systemd.logindActive = state;
        systemd.commandsRan.clear();
        sleepSwitch.setSleepDisabled(true);
        EXPECT_TRUE(fs::exists(dropIn()));
        sleepSwitch.setSleepDisabled(false);
        EXPECT_FALSE(fs::exists(dropIn()));
        EXPECT_EQ(systemd.commandsRan,
                  (std::vector<std::string>{readStates, "mask " + allTargets, askLogind,
                                            "unmask " + allTargets, askLogind}));
    }
}

TEST_F(SystemdSleepSwitchTest, AnUntrustworthyRecordStopsSwitchingOnBeforeAnyCommand) {
    sleepSwitch.setSleepDisabled(true);
    systemd.commandsRan.clear();
    const std::string shown = "cannot read " + memoryFile().string() + ": ";
    struct Case {
        std::string name;
        std::string contents;
        mode_t mode;
        std::string message;
    };
    // Each case breaks one rule of the record: the exact header line, known targets only, no
    // target twice, a newline after the last one, and no access for others. The last case has
    // valid contents, so its mode alone causes the refusal.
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
        fs::remove(memoryFile());
        // The temporary stream is closed at the end of this statement, so the contents are on file
        // before the mode is set; chmod then gives the exact mode whatever the umask was.
        std::ofstream(memoryFile(), std::ios::binary) << c.contents;
        ::chmod(memoryFile().c_str(), c.mode);
        try {
            sleepSwitch.setSleepDisabled(false);
            ADD_FAILURE() << "switched on past the record";
        } catch (const PmsetError& error) {
            EXPECT_EQ(error.what(), shown + c.message);
        }
    }
    // The list was cleared after switching off, so an empty list means that none of the five
    // attempts reached the manager or even asked for a state.
    EXPECT_EQ(systemd.commandsRan, std::vector<std::string>{});
    EXPECT_TRUE(fs::exists(dropIn()));
}

TEST_F(SystemdSleepSwitchTest, AStateThatSystemdCannotTellIsAFailure) {
    systemd.unreportedUnit = "hibernate.target";
    // The four other targets are masked, so the missing answer alone decides: it may be taken
    // neither as masked nor as unmasked.
    systemd.runtimeMasks = {"sleep.target", "suspend.target", "hybrid-sleep.target",
                            "suspend-then-hibernate.target"};
    EXPECT_THROW(sleepSwitch.sleepDisabled(), PmsetError);
    EXPECT_THROW(sleepSwitch.setSleepDisabled(true), PmsetError);
    EXPECT_FALSE(fs::exists(dropIn()));
}

TEST(SleepMasks, SleepIsImpossibleOnlyWhenEveryTargetIsMasked) {
    using States = std::vector<std::string>;
    EXPECT_TRUE(allTargetsMasked(States{"masked", "masked", "masked", "masked", "masked"}));
    EXPECT_FALSE(allTargetsMasked(States{"masked", "masked", "masked", "masked", "loaded"}));
    // An empty state, a list one short of the five targets and a unit that was not found each
    // count as not masked, so a gap in the answer never reads as sleep being off.
    EXPECT_FALSE(allTargetsMasked(States{"masked", "masked", "masked", "masked", ""}));
    EXPECT_FALSE(allTargetsMasked(States{"masked", "masked", "masked", "masked"}));
    EXPECT_FALSE(allTargetsMasked(States{"masked", "masked", "masked", "masked", "not-found"}));
}

TEST(SleepMasks, TheRecordReadsBackWhatWasWritten) {
    for (const std::vector<std::string>& masks :
         {std::vector<std::string>{}, std::vector<std::string>{"hibernate.target"},
          std::vector<std::string>{"sleep.target", "suspend-then-hibernate.target"}}) {
        // The empty list is included because a record without masks must read back as no masks and
        // not as an error.
        EXPECT_EQ(parseMaskMemory(maskMemoryText(masks)), masks);
    }
}

} // namespace
} // namespace orvanta
