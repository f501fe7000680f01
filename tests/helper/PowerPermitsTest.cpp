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
    bool hasSnapshot = true;
    std::optional<std::vector<Description>> sources = std::vector<Description>{};
    std::optional<std::string> providing = "Battery Power";
    ThermalState thermal = ThermalState::nominal;
    bool descriptionsThrow = false;
    std::vector<std::string> described;

    struct Snapshot : PowerSourceSnapshot {
        FakePowerSources& fake;
        explicit Snapshot(FakePowerSources& f) : fake(f) {}
        std::optional<std::vector<std::string>> sources() const override {
            if (!fake.sources)
                return std::nullopt;
            std::vector<std::string> handles;
            for (std::size_t i = 0; i < fake.sources->size(); ++i)
                handles.push_back(std::to_string(i));
            return handles;
        }
        std::optional<std::string> providingPowerSourceType() const override {
            return fake.providing;
        }
        std::optional<PowerSourceDescription> description(const std::string& s) const override {
            fake.described.push_back(s);
            if (fake.descriptionsThrow)
                throw std::runtime_error("platform failure");
            return fake.sources->at(std::stoul(s));
        }
    };

    std::unique_ptr<PowerSourceSnapshot> snapshot() override {
        if (!hasSnapshot)
            return nullptr;
        return std::make_unique<Snapshot>(*this);
    }
    ThermalState thermalState() override { return thermal; }
};

PowerSourceDescription battery(PowerSourceValue current, PowerSourceValue maximum) {
    return {{"Type", std::string("InternalBattery")},
            {"Current Capacity", current},
            {"Max Capacity", maximum}};
}

PowerSourceDescription battery(std::int64_t current, std::int64_t maximum) {
    return battery(PowerSourceValue(current), PowerSourceValue(maximum));
}

PowerSourceDescription typed(PowerSourceValue type) {
    return {{"Type", type}};
}

struct Case {
    const char* name;
    std::function<void(FakePowerSources&)> setUp;
    bool onlyOnPower;
    std::int64_t batteryLimit;
    bool expected;
};

void onBattery(FakePowerSources& f, PowerSourceDescription b) {
    f.sources = std::vector<Description>{b};
    f.providing = "Battery Power";
}

void onMains(FakePowerSources& f, PowerSourceDescription b) {
    f.sources = std::vector<Description>{b};
    f.providing = "AC Power";
}

TEST(PowerPermits, FollowsTheSourcesToTheFirstInternalBattery) {
    const Case cases[] = {
        {"50 of 200 is 25 percent, above 20", [](auto& f) { onBattery(f, battery(50, 200)); },
         false, 20, true},
        {"25 percent is not above 30", [](auto& f) { onBattery(f, battery(50, 200)); }, false, 30,
         false},
        {"20.1 percent is above 20, unrounded", [](auto& f) { onBattery(f, battery(201, 1000)); },
         false, 20, true},
        {"maximum 0 on battery", [](auto& f) { onBattery(f, battery(0, 0)); }, false, 20, false},
        {"maximum 0 on mains", [](auto& f) { onMains(f, battery(0, 0)); }, false, 20, true},
        {"current above maximum on battery", [](auto& f) { onBattery(f, battery(101, 100)); },
         false, 20, false},
        {"current above maximum on mains", [](auto& f) { onMains(f, battery(101, 100)); }, false,
         20, true},
        {"negative current on battery", [](auto& f) { onBattery(f, battery(-1, 100)); }, false, 20,
         false},
        {"negative current on mains", [](auto& f) { onMains(f, battery(-1, 100)); }, false, 20,
         true},
        {"capacity given as text", [](auto& f) { onBattery(f, battery(std::string("90"), 100)); },
         false, 20, false},
        {"capacity given as a double",
         [](auto& f) { onBattery(f, battery(PowerSourceValue(90.0), PowerSourceValue(100.0))); },
         false, 20, false},
        {"no charge entries, no limit", [](auto& f) { onBattery(f, typed("InternalBattery")); },
         false, 0, true},
        {"only on power, on battery", [](auto& f) { onBattery(f, battery(100, 100)); }, true, 0,
         false},
        {"only on power, on mains", [](auto& f) { onMains(f, battery(5, 100)); }, true, 50, true},
        {"unreadable first description ends the walk",
         [](auto& f) {
             f.sources = std::vector<Description>{std::nullopt, battery(90, 100)};
         },
         false, 20, false},
        {"only the first of two batteries counts",
         [](auto& f) {
             f.sources = std::vector<Description>{battery(10, 100), battery(90, 100)};
         },
         false, 20, false},
        {"the first of two batteries, the other way round",
         [](auto& f) {
             f.sources = std::vector<Description>{battery(90, 100), battery(10, 100)};
         },
         false, 20, true},
        {"other sources and a non-text type are passed over",
         [](auto& f) {
             f.sources = std::vector<Description>{PowerSourceDescription{}, typed("UPS"),
                                                  typed(std::int64_t{1}), typed("internalbattery"),
                                                  battery(90, 100)};
         },
         false, 20, true},
        {"no internal battery, on mains",
         [](auto& f) {
             f.sources = std::vector<Description>{typed("UPS")};
             f.providing = "AC Power";
         },
         false, 0, false},
        {"no sources at all", [](auto& f) { f.providing = "AC Power"; }, false, 0, false},
        {"no snapshot", [](auto& f) { f.hasSnapshot = false; }, false, 0, false},
        {"no source list",
         [](auto& f) {
             f.sources = std::nullopt;
             f.providing = "AC Power";
         },
         false, 0, false},
        {"no providing type",
         [](auto& f) {
             onMains(f, battery(90, 100));
             f.providing = std::nullopt;
         },
         false, 0, false},
        {"providing type of another kind",
         [](auto& f) {
             onMains(f, battery(90, 100));
             f.providing = "UPS Power";
         },
         false, 0, false},
        {"critical thermal state",
         [](auto& f) {
             onMains(f, battery(90, 100));
             f.thermal = ThermalState::critical;
         },
         false, 0, false},
        {"serious thermal state is not critical",
         [](auto& f) {
             onMains(f, battery(90, 100));
             f.thermal = ThermalState::serious;
         },
         false, 0, true},
        {"a description that throws",
         [](auto& f) {
             onMains(f, battery(90, 100));
             f.descriptionsThrow = true;
         },
         false, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakePowerSources fake;
        c.setUp(fake);
        EXPECT_EQ(powerPermits(c.onlyOnPower, c.batteryLimit, fake), c.expected);
    }
}

TEST(PowerPermits, StopsReadingAtTheFirstBatteryOrTheFirstUnreadableSource) {
    FakePowerSources fake;
    fake.sources = std::vector<Description>{typed("UPS"), battery(90, 100), battery(10, 100)};
    EXPECT_TRUE(powerPermits(false, 20, fake));
    EXPECT_EQ(fake.described, (std::vector<std::string>{"0", "1"}));

    fake.described.clear();
    fake.sources = std::vector<Description>{std::nullopt, battery(90, 100)};
    EXPECT_FALSE(powerPermits(false, 20, fake));
    EXPECT_EQ(fake.described, std::vector<std::string>{"0"});
}

} // namespace
} // namespace orvanta
