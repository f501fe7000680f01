/*
 * Builds small fake sysfs trees in a temporary folder and holds SystemPowerSources, and
 * powerPermits on top of it, to the answers expected for them. The fixture's helpers write one
 * folder per supply or thermal zone, and a test then reads the tree through a newly made
 * SystemPowerSources. The larger tests walk a table of cases and empty the tree before each case,
 * so no file of one case can decide the next. Much of the tables is about files that exist but
 * cannot be read, which must count as "unknown" and not as "absent".
 */
#include "helper/PowerPermits.h"
#include "platform/power/PowerSources.h"
#include "tests/support/TempDir.h"

#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace orvanta {
namespace {

namespace fs = std::filesystem;

/// Attribute files of one fake sysfs entry, by file name; the kernel ends each with a newline.
using Attributes = std::map<std::string, std::string>;

// Values that put a file in place that is there but cannot be read, each failing another way.
const std::string aFolder = "<a folder>";
// Opening this link succeeds and only the read fails, because nothing is mapped at address 0 where
// the read starts. It therefore covers the error path after a successful open.
const std::string anIOError = "<read fails with EIO>"; // a link to this process's memory
const std::string aLinkLoop = "<open fails with ELOOP>";
const std::string aFifo = "<a FIFO that no one writes>";

// Keeps the two folders that stand in for the system's supply and thermal folders. The path
// members are initialised from `temp`, so `temp` must stay declared before them.
class SystemPowerSourcesTest : public ::testing::Test {
protected:
    test::TempDir temp;
    fs::path supplies = temp.path() / "power_supply";
    fs::path thermal = temp.path() / "thermal";

    // Both folders exist and are empty when a test body starts. A test about a missing folder has
    // to remove it itself.
    void SetUp() override {
        fs::create_directory(supplies);
        fs::create_directory(thermal);
    }

    // Turns one map into a folder of attribute files, where the marker values above select a
    // special file instead of text. Plain files may be written again, but a link or FIFO needs a
    // name that is still free, so callers clear the tree before they reuse an entry.
    void entry(const fs::path& folder, const std::string& name, const Attributes& attributes) {
        fs::create_directories(folder / name);
        // The value alone picks the kind of file, so a marker works for any attribute name.
        for (const auto& [file, value] : attributes) {
            fs::path path = folder / name / file;
            if (value == aFolder) {
                fs::create_directory(path);
            } else if (value == anIOError) {
                fs::create_symlink("/proc/self/mem", path);
            } else if (value == aLinkLoop) {
                // The target is relative and resolves in the link's own folder, so the link points
                // at itself and opening it runs round until the kernel gives up.
                fs::create_symlink(file, path);
            } else if (value == aFifo) {
                // A plain blocking open of this FIFO for reading would wait for a writer, so a
                // reader that does not guard against it hangs the test instead of failing it.
                // ASSERT_EQ leaves only this helper, not the test that called it.
                ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
            } else {
                // The stream is a temporary, so it is flushed and closed at the end of the
                // statement and the text is on disk before anything reads it.
                std::ofstream(path) << value << "\n";
            }
        }
    }
    void supply(const std::string& name, const Attributes& attributes) {
        entry(supplies, name, attributes);
    }
    void zone(const std::string& name, const Attributes& attributes) {
        entry(thermal, name, attributes);
    }

    // Takes a snapshot of the tree as it is now. The SystemPowerSources is a local that is gone
    // once this returns, so a snapshot must not depend on the object that made it.
    std::unique_ptr<PowerSourceSnapshot> snapshot() {
        SystemPowerSources sources(supplies, thermal);
        auto taken = sources.snapshot();
        EXPECT_NE(taken, nullptr);
        return taken;
    }
    // Asks a new object on each call, so no state can carry over from an earlier case.
    ThermalState thermalState() { return SystemPowerSources(supplies, thermal).thermalState(); }
};

// Has no scope file, which must count as the machine's own battery, just like the scope "System"
// in the tables below.
const Attributes internalBattery = {{"type", "Battery"}, {"capacity", "80"}};

// The entries are created out of order because a directory listing comes in no promised order. The
// sorted result must come from the code under test.
TEST_F(SystemPowerSourcesTest, ListsTheSuppliesInNameOrder) {
    supply("BAT1", internalBattery);
    supply("AC", {{"type", "Mains"}, {"online", "0"}});
    supply("BAT0", internalBattery);
    EXPECT_EQ(snapshot()->sources(), (std::vector<std::string>{"AC", "BAT0", "BAT1"}));
}

TEST_F(SystemPowerSourcesTest, MissingSupplyFolderGivesNoSnapshot) {
    // A plain remove is enough since SetUp leaves the folder empty. The next line bypasses the
    // snapshot() helper, which would report the expected null as a failure.
    fs::remove(supplies);
    EXPECT_EQ(SystemPowerSources(supplies, thermal).snapshot(), nullptr);
}

// Spells out the order of decisions. An online Mains or USB supply gives "AC Power", even beside
// an unreadable entry. Otherwise a supply whose type or online file cannot be read leaves the
// answer open, and only without such a doubt does a battery that is not a device's give "Battery
// Power".
TEST_F(SystemPowerSourcesTest, ProvidingTypeComesFromOnlineSuppliesThenTheBattery) {
    struct Case {
        const char* name;
        std::map<std::string, Attributes> supplies;
        std::optional<std::string> expected;
    };
    // A peripheral's battery says nothing about what feeds the machine, so with the mains offline
    // and only this battery the answer stays empty.
    const Attributes mouse = {{"type", "Battery"}, {"scope", "Device"}, {"capacity", "50"}};
    // The entry names matter too: "AC" sorts before "BAT0" and "ucsi" after it. An unreadable
    // supply must block the battery answer from either side, so the code cannot settle for the
    // first battery it meets.
    const std::vector<Case> cases = {
        {"mains online",
         {{"AC", {{"type", "Mains"}, {"online", "1"}}}, {"BAT0", internalBattery}},
         "AC Power"},
        {"USB online",
         {{"ucsi", {{"type", "USB"}, {"online", "1"}}}, {"BAT0", internalBattery}},
         "AC Power"},
        {"mains online without a battery",
         {{"AC", {{"type", "Mains"}, {"online", "1"}}}},
         "AC Power"},
        {"mains offline",
         {{"AC", {{"type", "Mains"}, {"online", "0"}}}, {"BAT0", internalBattery}},
         "Battery Power"},
        {"mains without an online file",
         {{"AC", {{"type", "Mains"}}}, {"BAT0", internalBattery}},
         "Battery Power"},
        {"battery of scope System",
         {{"BAT0", {{"type", "Battery"}, {"scope", "System"}}}},
         "Battery Power"},
        {"only a device's battery",
         {{"AC", {{"type", "Mains"}, {"online", "0"}}}, {"hid", mouse}},
         std::nullopt},
        {"UPS online is no mains", {{"ups", {{"type", "UPS"}, {"online", "1"}}}}, std::nullopt},
        {"nothing", {}, std::nullopt},
        // A supply that may be online keeps the machine from counting as on its battery.
        {"mains whose online is a folder",
         {{"AC", {{"type", "Mains"}, {"online", aFolder}}}, {"BAT0", internalBattery}},
         std::nullopt},
        {"mains whose online fails to read",
         {{"AC", {{"type", "Mains"}, {"online", anIOError}}}, {"BAT0", internalBattery}},
         std::nullopt},
        {"USB whose online fails to open",
         {{"BAT0", internalBattery}, {"ucsi", {{"type", "USB"}, {"online", aLinkLoop}}}},
         std::nullopt},
        {"an entry whose type is a FIFO",
         {{"AC", {{"type", aFifo}, {"online", "0"}}}, {"BAT0", internalBattery}},
         std::nullopt},
        {"an unreadable entry beside mains online",
         {{"AC", {{"type", "Mains"}, {"online", "1"}}},
          {"AC2", {{"type", aFolder}}},
          {"BAT0", internalBattery}},
         "AC Power"},
        {"a battery whose scope cannot be read is not counted",
         {{"AC", {{"type", "Mains"}, {"online", "0"}}},
          {"BAT0", {{"type", "Battery"}, {"scope", aFolder}, {"capacity", "80"}}}},
         std::nullopt},
        {"another battery still counts",
         {{"BAT0", internalBattery},
          {"BAT1", {{"type", "Battery"}, {"scope", anIOError}, {"capacity", "80"}}}},
         "Battery Power"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The folder is made again at once because the case "nothing" needs an empty folder. A
        // missing one would give no snapshot at all.
        fs::remove_all(supplies);
        fs::create_directory(supplies);
        for (const auto& [name, attributes] : c.supplies) {
            supply(name, attributes);
        }
        EXPECT_EQ(snapshot()->providingPowerSourceType(), c.expected);
    }
}

// Covers which files become the capacity entries. The charge pair is preferred, then the energy
// pair, then `capacity` with a maximum of 100, and a pair counts only when both of its files can
// be read. With charge_now 5, no charge_full and energy 30 of 60, the result is 30 of 60.
TEST_F(SystemPowerSourcesTest, DescribesEachSupply) {
    struct Case {
        const char* name;
        Attributes attributes;
        std::optional<PowerSourceDescription> expected;
    };
    // The machine's own battery is described under this type. A battery of scope "Device" keeps
    // the plain "Battery" and gets no capacities, even though it has a capacity file.
    const std::string internal = "InternalBattery";
    // An empty expected value means the supply has no description, which happens when its type is
    // absent or when its type, online or scope cannot be read. Unreadable counters are milder: the
    // battery is still described, at worst by its type alone.
    const std::vector<Case> cases = {
        {"charge counters",
         {{"type", "Battery"},
          {"charge_now", "2000000"},
          {"charge_full", "4000000"},
          {"energy_now", "1"},
          {"energy_full", "2"},
          {"capacity", "7"}},
         PowerSourceDescription{{"Type", internal},
                                {"Current Capacity", std::int64_t{2000000}},
                                {"Max Capacity", std::int64_t{4000000}}}},
        {"energy counters",
         {{"type", "Battery"}, {"charge_now", "5"}, {"energy_now", "30"}, {"energy_full", "60"}},
         PowerSourceDescription{{"Type", internal},
                                {"Current Capacity", std::int64_t{30}},
                                {"Max Capacity", std::int64_t{60}}}},
        {"capacity only",
         {{"type", "Battery"}, {"scope", "System"}, {"capacity", "42"}},
         PowerSourceDescription{{"Type", internal},
                                {"Current Capacity", std::int64_t{42}},
                                {"Max Capacity", std::int64_t{100}}}},
        {"a counter that is not a number keeps its text",
         {{"type", "Battery"}, {"charge_now", "unknown"}, {"charge_full", "100"}},
         PowerSourceDescription{{"Type", internal},
                                {"Current Capacity", std::string("unknown")},
                                {"Max Capacity", std::int64_t{100}}}},
        {"no counters", {{"type", "Battery"}}, PowerSourceDescription{{"Type", internal}}},
        {"a device's battery",
         {{"type", "Battery"}, {"scope", "Device"}, {"capacity", "50"}},
         PowerSourceDescription{{"Type", std::string("Battery")}}},
        {"mains",
         {{"type", "Mains"}, {"online", "1"}},
         PowerSourceDescription{{"Type", std::string("Mains")}}},
        {"no type", {{"online", "1"}}, std::nullopt},
        {"a type that cannot be read", {{"type", aFolder}, {"online", "1"}}, std::nullopt},
        {"mains whose online cannot be read",
         {{"type", "Mains"}, {"online", anIOError}},
         std::nullopt},
        {"a battery whose scope cannot be read",
         {{"type", "Battery"}, {"scope", aLinkLoop}, {"capacity", "50"}},
         std::nullopt},
        // The next pair of counters measures the same charge.
        {"unreadable charge falls back to energy",
         {{"type", "Battery"},
          {"charge_now", aFolder},
          {"charge_full", "100"},
          {"energy_now", "30"},
          {"energy_full", "60"}},
         PowerSourceDescription{{"Type", internal},
                                {"Current Capacity", std::int64_t{30}},
                                {"Max Capacity", std::int64_t{60}}}},
        {"unreadable full charge and energy fall back to capacity",
         {{"type", "Battery"},
          {"charge_now", "5"},
          {"charge_full", anIOError},
          {"energy_now", aFifo},
          {"energy_full", "60"},
          {"capacity", "42"}},
         PowerSourceDescription{{"Type", internal},
                                {"Current Capacity", std::int64_t{42}},
                                {"Max Capacity", std::int64_t{100}}}},
        {"no counter can be read",
         {{"type", "Battery"},
          {"charge_now", aFolder},
          {"charge_full", aFolder},
          {"capacity", aLinkLoop}},
         PowerSourceDescription{{"Type", internal}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // On the first pass there is no such folder yet, which remove_all accepts without an
        // error.
        fs::remove_all(supplies / "X");
        supply("X", c.attributes);
        EXPECT_EQ(snapshot()->description("X"), c.expected);
    }
    // The folder still holds "X" from the last case, so this asks for an unknown name in a listing
    // that is not empty.
    EXPECT_EQ(snapshot()->description("not listed"), std::nullopt);
}

// Pins the comparison as inclusive: 89999 is below the hot trip of 90000 and stays nominal, while
// exactly 90000 is critical. One hot zone among several is enough.
TEST_F(SystemPowerSourcesTest, ThermalStateIsCriticalAtAHotOrCriticalTripPoint) {
    struct Case {
        const char* name;
        std::map<std::string, Attributes> zones;
        ThermalState expected;
    };
    // The passive trip lies lowest on purpose. The case at 89999 is far past its 60000 and still
    // nominal, which shows that the trip's type is looked at and not only its temperature.
    const Attributes trips = {{"trip_point_0_type", "passive"},  {"trip_point_0_temp", "60000"},
                              {"trip_point_1_type", "hot"},      {"trip_point_1_temp", "90000"},
                              {"trip_point_2_type", "critical"}, {"trip_point_2_temp", "100000"}};
    // Copies the trips and adds the current temperature, so cases built with it differ only in
    // that one value.
    auto at = [&](const std::string& temperature) {
        Attributes zone = trips;
        zone["temp"] = temperature;
        return zone;
    };
    // The cooling device carries the same files as a zone at its critical trip, so only the
    // entry's name can rule it out. A temperature that is no number raises no alarm.
    const std::vector<Case> cases = {
        {"no zones", {}, ThermalState::nominal},
        {"past the passive trip only", {{"thermal_zone0", at("89999")}}, ThermalState::nominal},
        {"at the hot trip", {{"thermal_zone0", at("90000")}}, ThermalState::critical},
        {"past the critical trip", {{"thermal_zone0", at("105000")}}, ThermalState::critical},
        {"the second zone is hot",
         {{"thermal_zone0", at("40000")}, {"thermal_zone1", at("95000")}},
         ThermalState::critical},
        {"critical trip alone",
         {{"thermal_zone0",
           {{"temp", "100000"},
            {"trip_point_0_type", "critical"},
            {"trip_point_0_temp", "99000"}}}},
         ThermalState::critical},
        {"unreadable temperature", {{"thermal_zone0", {{"temp", "error"}}}}, ThermalState::nominal},
        {"a cooling device is no zone", {{"cooling_device0", at("100000")}}, ThermalState::nominal},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(thermal);
        fs::create_directory(thermal);
        for (const auto& [name, attributes] : c.zones) {
            zone(name, attributes);
        }
        EXPECT_EQ(thermalState(), c.expected);
    }
}

// Goes from files to decision without a mock. The battery holds 30 of 100, so a limit of 20
// permits and a limit of 30 does not: the charge must lie above the limit, not at it. With the
// first argument true, running on battery is refused even at limit 0.
TEST_F(SystemPowerSourcesTest, PowerPermitsReadsTheTree) {
    supply("AC", {{"type", "Mains"}, {"online", "0"}});
    supply("BAT0", {{"type", "Battery"}, {"energy_now", "30"}, {"energy_full", "100"}});
    SystemPowerSources sources(supplies, thermal);
    EXPECT_TRUE(powerPermits(false, 20, sources));
    EXPECT_FALSE(powerPermits(false, 30, sources));
    EXPECT_FALSE(powerPermits(true, 0, sources));

    // Added after `sources` was made and used. The same object must notice the new zone, so its
    // thermal state may not be cached from the earlier calls.
    zone("thermal_zone0",
         {{"temp", "120000"}, {"trip_point_0_type", "critical"}, {"trip_point_0_temp", "110000"}});
    // The same call was permitted a few lines up, and only the heat (120000 against a trip of
    // 110000) has changed.
    EXPECT_FALSE(powerPermits(false, 20, sources));
}

// Carries the "unknown" answers of the tables above through to the decision: a supply that might
// be online blocks the permit, while an unreadable counter only moves on to the next source of the
// charge.
TEST_F(SystemPowerSourcesTest, PowerPermitsNothingOnFilesThatCannotBeRead) {
    struct Case {
        const char* name;
        std::map<std::string, Attributes> supplies;
        std::int64_t batteryLimit;
        bool expected;
    };
    const Attributes battery = {{"type", "Battery"}, {"capacity", "80"}};
    // The last two cases show the fallback from both sides. With charge_full unreadable and a
    // limit of 40, the capacity of 30 decides and refuses. Taking charge_now's 90 as the level
    // would wrongly permit it.
    const std::vector<Case> cases = {
        {.name = "readable, on battery without a limit",
         .supplies = {{"AC", {{"type", "Mains"}, {"online", "0"}}}, {"BAT0", battery}},
         .batteryLimit = 0,
         .expected = true},
        {.name = "mains online unreadable, before the battery",
         .supplies = {{"AC", {{"type", "Mains"}, {"online", aFolder}}}, {"BAT0", battery}},
         .batteryLimit = 0,
         .expected = false},
        {.name = "mains online unreadable, after the battery",
         .supplies = {{"BAT0", battery}, {"ucsi", {{"type", "USB"}, {"online", anIOError}}}},
         .batteryLimit = 0,
         .expected = false},
        {.name = "mains type unreadable, after the battery",
         .supplies = {{"BAT0", battery}, {"ucsi", {{"type", aFolder}, {"online", "0"}}}},
         .batteryLimit = 0,
         .expected = false},
        {.name = "unreadable charge, the capacity is above the limit",
         .supplies = {{"AC", {{"type", "Mains"}, {"online", "0"}}},
                      {"BAT0",
                       {{"type", "Battery"},
                        {"charge_now", anIOError},
                        {"charge_full", "100"},
                        {"capacity", "80"}}}},
         .batteryLimit = 50,
         .expected = true},
        {.name = "unreadable charge, the capacity is below the limit",
         .supplies = {{"AC", {{"type", "Mains"}, {"online", "0"}}},
                      {"BAT0",
                       {{"type", "Battery"},
                        {"charge_now", "90"},
                        {"charge_full", anIOError},
                        {"capacity", "30"}}}},
         .batteryLimit = 40,
         .expected = false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(supplies);
        fs::create_directory(supplies);
        for (const auto& [name, attributes] : c.supplies) {
            supply(name, attributes);
        }
        SystemPowerSources sources(supplies, thermal);
        // The thermal folder stays empty throughout, so heat plays no part and a refusal here
        // comes from the supplies.
        EXPECT_EQ(powerPermits(false, c.batteryLimit, sources), c.expected);
    }
}

} // namespace
} // namespace orvanta
