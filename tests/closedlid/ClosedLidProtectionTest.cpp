/*
 * Runs a table of power and thermal states through ClosedLidProtection::permits and compares the
 * decision with the expected one. The rows expect false for a critical thermal state, a missing
 * battery or an unknown supply, even on mains. Otherwise, on mains the charge and limit do not
 * matter. On battery, `onlyOnPower` refuses; without it a limit of 0 permits whatever the charge
 * reading, and another limit needs a charge from 0 to 100 that is strictly above it.
 */
#include "closedlid/ClosedLidProtection.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <optional>
#include <ostream>

namespace orvanta {
namespace {

// Rows fill these members by position, and neighbouring bools can be swapped without a compile
// error, so the member order and the column list above the table have to change together.
struct PermitCase {
    const char* name;
    bool hasBattery;
    bool onMains;
    bool knownSupply;
    std::optional<double> batteryPercent;
    bool onlyOnPower;
    std::int64_t batteryLimit;
    bool criticalThermal;
    bool expected;
};

void PrintTo(const PermitCase& c, std::ostream* os) {
    *os << c.name;
}

class Permits : public ::testing::TestWithParam<PermitCase> {};

TEST_P(Permits, Decides) {
    const PermitCase& c = GetParam();
    EXPECT_EQ(ClosedLidProtection::permits(c.hasBattery, c.onMains, c.knownSupply, c.batteryPercent,
                                           c.onlyOnPower, c.batteryLimit, c.criticalThermal),
              c.expected);
}

// NaN compares false with every number, so a check written as `percent <= limit` would let it
// through; the NaN row with limit 20 expects a refusal.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Positive infinity is above the limit of 20, so the refusal expected there rests on the 0 to 100
// range and not on the limit.
constexpr double kInf = std::numeric_limits<double>::infinity();
// With the lowest possible limit, -0.5 is above the limit, so its row isolates the range check at
// the lower end.
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// Columns: hasBattery, onMains, knownSupply, batteryPercent, onlyOnPower, batteryLimit,
// criticalThermal.
const PermitCase kCases[] = {
    {"CriticalThermalOnMainsWithoutLimit", true, true, true, 100.0, false, 0, true, false},
    {"CriticalThermalOnBattery", true, false, true, 90.0, false, 0, true, false},
    {"NoBatteryOnMains", false, true, true, std::nullopt, false, 0, false, false},
    {"BatteryWithOtherSupply", true, false, false, 90.0, false, 0, false, false},
    {"BatteryWithOtherSupplyCallingItselfMains", true, true, false, 90.0, false, 0, false, false},
    {"OnMains", true, true, true, 50.0, false, 20, false, true},
    {"OnMainsOnlyOnPower", true, true, true, 50.0, true, 20, false, true},
    {"OnMainsLimitIgnoredBelowCharge", true, true, true, 10.0, false, 50, false, true},
    {"OnMainsWithoutPercent", true, true, true, std::nullopt, false, 20, false, true},
    {"OnBatteryOnlyOnPowerFull", true, false, true, 100.0, true, 0, false, false},
    {"OnBatteryOnlyOnPowerWithLimit", true, false, true, 90.0, true, 20, false, false},
    {"OnBatteryNoLimitWithoutPercent", true, false, true, std::nullopt, false, 0, false, true},
    {"OnBatteryNoLimitWithNaN", true, false, true, kNaN, false, 0, false, true},
    {"OnBatteryWithoutPercent", true, false, true, std::nullopt, false, 20, false, false},
    {"OnBatteryNaN", true, false, true, kNaN, false, 20, false, false},
    {"OnBatteryInfinity", true, false, true, kInf, false, 20, false, false},
    {"OnBatteryNegativeInfinity", true, false, true, -kInf, false, kMin, false, false},
    {"OnBatteryNegativePercent", true, false, true, -0.5, false, kMin, false, false},
    {"OnBatteryAboveHundred", true, false, true, 100.5, false, 20, false, false},
    {"OnBatteryAtHundred", true, false, true, 100.0, false, 20, false, true},
    {"OnBatteryAtLimit", true, false, true, 20.0, false, 20, false, false},
    {"OnBatteryJustAboveLimit", true, false, true, 20.5, false, 20, false, true},
    {"OnBatteryBelowLimit", true, false, true, 19.9, false, 20, false, false},
    {"OnBatteryWellAboveLimit", true, false, true, 75.0, false, 50, false, true},
    {"OnBatteryLimitTheLeaseRefuses", true, false, true, 16.0, false, 15, false, true},
    {"OnBatteryZeroPercentNegativeLimit", true, false, true, 0.0, false, -10, false, true},
    {"OnBatteryLimitAboveHundred", true, false, true, 100.0, false, 100, false, false},
};

INSTANTIATE_TEST_SUITE_P(Cases, Permits, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace orvanta
