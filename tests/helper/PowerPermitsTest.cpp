/*
 * Checks the answer of `powerPermits` against made-up power facts, so that the machine running the
 * tests has no say in it. A fake provider holds the facts; its snapshot keeps a reference to the
 * same object, answers from it and leaves a trace there of the descriptions read. The first test
 * runs a table of facts and expected answers, with a fresh fake for each row. The second looks at
 * the trace as well, to pin down how far the list of sources is read.
 */
#include "helper/PowerPermits.h"

#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvanta {
namespace {

using Description = std::optional<PowerSourceDescription>;

/// A provider that answers from fixed facts and records which descriptions were read.
struct FakePowerSources : PowerSourceProvider {
    // When false, `snapshot()` returns null and there is nothing to ask for sources.
    bool hasSnapshot = true;
    // Absence has two levels: an empty outer optional means there is no list at all, an empty
    // element means that one source's description cannot be read. The default is neither, just a
    // list without sources.
    std::optional<std::vector<Description>> sources = std::vector<Description>{};
    std::optional<std::string> providing = "Battery Power";
    ThermalState thermal = ThermalState::nominal;
    bool descriptionsThrow = false;
    std::vector<std::string> described;

    // Refers to the fake instead of copying its facts, so the fake must outlive every snapshot it
    // hands out.
    struct Snapshot : PowerSourceSnapshot {
        FakePowerSources& fake;
        explicit Snapshot(FakePowerSources& f) : fake(f) {}
        std::optional<std::vector<std::string>> sources() const override {
            if (!fake.sources) {
                return std::nullopt;
            }
            std::vector<std::string> handles;
            // The handles are list positions as text, "0", "1" and so on. `description()` turns
            // them back into an index, and the trace then shows directly which positions were
            // read.
            for (std::size_t i = 0; i < fake.sources->size(); ++i) {
                handles.push_back(std::to_string(i));
            }
            return handles;
        }
        std::optional<std::string> providingPowerSourceType() const override {
            return fake.providing;
        }
        std::optional<PowerSourceDescription> description(const std::string& s) const override {
            // Recorded before the possible throw, so a read that fails is in the trace too.
            fake.described.push_back(s);
            if (fake.descriptionsThrow) {
                throw std::runtime_error("platform failure");
            }
            return fake.sources->at(std::stoul(s));
        }
    };

    std::unique_ptr<PowerSourceSnapshot> snapshot() override {
        if (!hasSnapshot) {
            return nullptr;
        }
        return std::make_unique<Snapshot>(*this);
    }
    ThermalState thermalState() override { return thermal; }
};

// Takes values of any kind, so that a row can put text or doubles where whole numbers are
// expected.
PowerSourceDescription battery(PowerSourceValue current, PowerSourceValue maximum) {
    return {{"Type", std::string("InternalBattery")},
            {"Current Capacity", current},
            {"Max Capacity", maximum}};
}

// Plain integer arguments land here, because a built-in conversion beats one to
// `PowerSourceValue`. The explicit wrapping in the body selects the other overload; without it the
// function would call itself forever.
PowerSourceDescription battery(std::int64_t current, std::int64_t maximum) {
    return battery(PowerSourceValue(current), PowerSourceValue(maximum));
}

// A source with a type and no charge entries; the type itself may be something other than text.
PowerSourceDescription typed(PowerSourceValue type) {
    return {{"Type", type}};
}

// One row of the table. `setUp` changes the facts of a fresh fake, and `batteryLimit` is a
// percentage that the charge has to exceed while on battery; being equal to it is not enough.
struct Case {
    const char* name;
    std::function<void(FakePowerSources&)> setUp;
    bool onlyOnPower;
    std::int64_t batteryLimit;
    bool expected;
};

// Sets both the list and the providing type, so a row that wants another value for either must
// assign it after this call.
void onBattery(FakePowerSources& f, PowerSourceDescription b) {
    f.sources = std::vector<Description>{b};
    f.providing = "Battery Power";
}

void onMains(FakePowerSources& f, PowerSourceDescription b) {
    f.sources = std::vector<Description>{b};
    f.providing = "AC Power";
}

// Charge is current over maximum in percent, compared without rounding: 201 of 1000 is 20.1 and
// passes a limit of 20, where a rounded 20 would not. Impossible readings, such as 0 of 0, 101 of
// 100 or -1 of 100, refuse on battery but do no harm on mains, where the limit is not applied: 5
// of 100 passes there even with a limit of 50.
TEST(PowerPermits, FollowsTheSourcesToTheFirstInternalBattery) {
    const Case cases[] = {
        {.name = "50 of 200 is 25 percent, above 20",
         .setUp = [](auto& f) { onBattery(f, battery(50, 200)); },
         .onlyOnPower = false,
         .batteryLimit = 20,
         .expected = true},
        {.name = "25 percent is not above 30",
         .setUp = [](auto& f) { onBattery(f, battery(50, 200)); },
         .onlyOnPower = false,
         .batteryLimit = 30,
         .expected = false},
        {.name = "20.1 percent is above 20, unrounded",
         .setUp = [](auto& f) { onBattery(f, battery(201, 1000)); },
         .onlyOnPower = false,
         .batteryLimit = 20,
         .expected = true},
        {.name = "maximum 0 on battery",
         .setUp = [](auto& f) { onBattery(f, battery(0, 0)); },
         .onlyOnPower = false,
         .batteryLimit = 20,
         .expected = false},
        {.name = "maximum 0 on mains",
         .setUp = [](auto& f) { onMains(f, battery(0, 0)); },
         .onlyOnPower = false,
         .batteryLimit = 20,
         .expected = true},
        {.name = "current above maximum on battery",
         .setUp = [](auto& f) { onBattery(f, battery(101, 100)); },
         .onlyOnPower = false,
         .batteryLimit = 20,
         .expected = false},
        {.name = "current above maximum on mains",
         .setUp = [](auto& f) { onMains(f, battery(101, 100)); },
         .onlyOnPower = false,
         .batteryLimit = 20,
         .expected = true},
        {.name = "negative current on battery",
         .setUp = [](auto& f) { onBattery(f, battery(-1, 100)); },
         .onlyOnPower = false,
         .batteryLimit = 20,
         .expected = false},
        {.name = "negative current on mains",
         .setUp = [](auto& f) { onMains(f, battery(-1, 100)); },
         .onlyOnPower = false,
         .batteryLimit = 20,
         .expected = true},
        {.name = "capacity given as text",
         .setUp = [](auto& f) { onBattery(f, battery(std::string("90"), 100)); },
         .onlyOnPower = false,
         .batteryLimit = 20,
         .expected = false},
        {.name = "capacity given as a double",
         .setUp =
             [](auto& f) {
                 // The doubles are wrapped by hand. Bare 90.0 and 100.0 would convert to integers,
                 // pick the integer overload and test an ordinary 90 percent battery instead.
                 onBattery(f, battery(PowerSourceValue(90.0), PowerSourceValue(100.0)));
             },
         .onlyOnPower = false,
         .batteryLimit = 20,
         .expected = false},
        {.name = "no charge entries, no limit",
         .setUp = [](auto& f) { onBattery(f, typed("InternalBattery")); },
         .onlyOnPower = false,
         .batteryLimit = 0,
         .expected = true},
        {.name = "only on power, on battery",
         .setUp = [](auto& f) { onBattery(f, battery(100, 100)); },
         .onlyOnPower = true,
         .batteryLimit = 0,
         .expected = false},
        {.name = "only on power, on mains",
         .setUp = [](auto& f) { onMains(f, battery(5, 100)); },
         .onlyOnPower = true,
         .batteryLimit = 50,
         .expected = true},
        {.name = "unreadable first description ends the walk",
         .setUp =
             [](auto& f) {
                 // Skipping the unreadable entry would reach a battery at 90 percent and permit,
                 // so the refusal shows that the walk ended there.
                 f.sources = std::vector<Description>{std::nullopt, battery(90, 100)};
             },
         .onlyOnPower = false,
         .batteryLimit = 20,
         .expected = false},
        {.name = "only the first of two batteries counts",
         .setUp =
             [](auto& f) {
                 // The second battery alone, or both added up to 100 of 200, would pass the limit
                 // of 20; the first with its 10 percent does not.
                 f.sources = std::vector<Description>{battery(10, 100), battery(90, 100)};
             },
         .onlyOnPower = false,
         .batteryLimit = 20,
         .expected = false},
        {.name = "the first of two batteries, the other way round",
         .setUp =
             [](auto& f) {
                 // With the order swapped, a rule that took the last or the lowest battery would
                 // refuse.
                 f.sources = std::vector<Description>{battery(90, 100), battery(10, 100)};
             },
         .onlyOnPower = false,
         .batteryLimit = 20,
         .expected = true},
        {.name = "other sources and a non-text type are passed over",
         .setUp =
             [](auto& f) {
                 // A description without a type is passed over, unlike one that cannot be read.
                 // The type is compared with regard to case, so "internalbattery" is no match
                 // either.
                 f.sources = std::vector<Description>{PowerSourceDescription{}, typed("UPS"),
                                                      typed(std::int64_t{1}),
                                                      typed("internalbattery"), battery(90, 100)};
             },
         .onlyOnPower = false,
         .batteryLimit = 20,
         .expected = true},
        {.name = "no internal battery, on mains",
         .setUp =
             [](auto& f) {
                 // Mains power is not enough by itself: without an internal battery in the list
                 // the answer stays no.
                 f.sources = std::vector<Description>{typed("UPS")};
                 f.providing = "AC Power";
             },
         .onlyOnPower = false,
         .batteryLimit = 0,
         .expected = false},
        {.name = "no sources at all",
         .setUp = [](auto& f) { f.providing = "AC Power"; },
         .onlyOnPower = false,
         .batteryLimit = 0,
         .expected = false},
        {.name = "no snapshot",
         .setUp = [](auto& f) { f.hasSnapshot = false; },
         .onlyOnPower = false,
         .batteryLimit = 0,
         .expected = false},
        {.name = "no source list",
         .setUp =
             [](auto& f) {
                 f.sources = std::nullopt;
                 f.providing = "AC Power";
             },
         .onlyOnPower = false,
         .batteryLimit = 0,
         .expected = false},
        {.name = "no providing type",
         .setUp =
             [](auto& f) {
                 // `onMains` comes first because it sets the providing type too and would undo the
                 // assignment below it.
                 onMains(f, battery(90, 100));
                 f.providing = std::nullopt;
             },
         .onlyOnPower = false,
         .batteryLimit = 0,
         .expected = false},
        {.name = "providing type of another kind",
         .setUp =
             [](auto& f) {
                 onMains(f, battery(90, 100));
                 f.providing = "UPS Power";
             },
         .onlyOnPower = false,
         .batteryLimit = 0,
         .expected = false},
        {.name = "critical thermal state",
         .setUp =
             [](auto& f) {
                 // Everything else speaks for a yes, which leaves the thermal state as the one
                 // reason for the refusal.
                 onMains(f, battery(90, 100));
                 f.thermal = ThermalState::critical;
             },
         .onlyOnPower = false,
         .batteryLimit = 0,
         .expected = false},
        {.name = "serious thermal state is not critical",
         .setUp =
             [](auto& f) {
                 onMains(f, battery(90, 100));
                 f.thermal = ThermalState::serious;
             },
         .onlyOnPower = false,
         .batteryLimit = 0,
         .expected = true},
        {.name = "a description that throws",
         .setUp =
             [](auto& f) {
                 // The exception has to be turned into a refusal inside `powerPermits`; one that
                 // escaped would fail the test.
                 onMains(f, battery(90, 100));
                 f.descriptionsThrow = true;
             },
         .onlyOnPower = false,
         .batteryLimit = 0,
         .expected = false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakePowerSources fake;
        c.setUp(fake);
        EXPECT_EQ(powerPermits(c.onlyOnPower, c.batteryLimit, fake), c.expected);
    }
}

// Reading stops as soon as the answer is settled. In the first list the UPS at "0" is passed over
// and the battery at "1" decides, so "2" stays unread; in the second list the unreadable "0" ends
// it.
TEST(PowerPermits, StopsReadingAtTheFirstBatteryOrTheFirstUnreadableSource) {
    FakePowerSources fake;
    fake.sources = std::vector<Description>{typed("UPS"), battery(90, 100), battery(10, 100)};
    EXPECT_TRUE(powerPermits(false, 20, fake));
    EXPECT_EQ(fake.described, (std::vector<std::string>{"0", "1"}));

    // The trace grows across calls, so it is emptied before the second list.
    fake.described.clear();
    fake.sources = std::vector<Description>{std::nullopt, battery(90, 100)};
    EXPECT_FALSE(powerPermits(false, 20, fake));
    EXPECT_EQ(fake.described, std::vector<std::string>{"0"});
}

} // namespace
} // namespace orvanta
