/*
 * Decides from one power snapshot whether the lid-closed override is allowed. The probe takes the
 * first internal battery, works out its charge and the supply in use, and leaves the verdict to
 * ClosedLidProtection::permits. Missing sources, supply type or description refuse at once, as
 * does a machine without an internal battery.
 */
#include "PowerPermits.h"

#include "closedlid/ClosedLidProtection.h"

#include <optional>

namespace orvanta {
namespace {

// An entry of another type counts as missing, so callers need only one check.
std::optional<std::int64_t> integerEntry(const PowerSourceDescription& description,
                                         const std::string& key) {
    auto entry = description.find(key);
    if (entry == description.end()) {
        return std::nullopt;
    }
    if (const auto* value = std::get_if<std::int64_t>(&entry->second)) {
        return *value;
    }
    return std::nullopt;
}

std::optional<double> batteryPercent(const PowerSourceDescription& battery) {
    auto current = integerEntry(battery, "Current Capacity");
    auto maximum = integerEntry(battery, "Max Capacity");
    // A maximum below 1 would make the division meaningless, and a charge outside 0 to the maximum
    // is treated as unknown rather than clamped. 45 of 60 gives 75.0.
    if (!current || !maximum || *maximum < 1 || *current < 0 || *current > *maximum) {
        return std::nullopt;
    }
    return static_cast<double>(*current) / static_cast<double>(*maximum) * 100.0;
}

bool isInternalBattery(const PowerSourceDescription& description) {
    auto type = description.find("Type");
    if (type == description.end()) {
        return false;
    }
    const auto* text = std::get_if<std::string>(&type->second);
    return text != nullptr && *text == "InternalBattery";
}

bool probe(bool onlyOnPower, std::int64_t batteryLimit, PowerSourceProvider& provider) {
    auto snapshot = provider.snapshot();
    if (!snapshot) {
        return false;
    }
    auto sources = snapshot->sources();
    if (!sources) {
        return false;
    }
    auto providing = snapshot->providingPowerSourceType();
    if (!providing) {
        return false;
    }
    for (const auto& source : *sources) {
        auto description = snapshot->description(source);
        // One unreadable source refuses the whole request, even if a later one is the battery.
        if (!description) {
            return false;
        }
        if (!isInternalBattery(*description)) {
            continue;
        }
        // Only the first internal battery in list order counts.
        bool onMains = *providing == "AC Power";
        // A supply that is neither of the two names is passed on as unknown, not taken for battery
        // power.
        bool knownSupply = onMains || *providing == "Battery Power";
        bool criticalThermal = provider.thermalState() == ThermalState::critical;
        return ClosedLidProtection::permits(true, onMains, knownSupply,
                                            batteryPercent(*description), onlyOnPower, batteryLimit,
                                            criticalThermal);
    }
    return false;
}

} // namespace

bool powerPermits(bool onlyOnPower, std::int64_t batteryLimit, PowerSourceProvider& provider) {
    // The answer decides whether a machine may stay awake with its lid closed: anything that
    // goes wrong while reading the platform refuses.
    try {
        return probe(onlyOnPower, batteryLimit, provider);
    } catch (...) {
        return false;
    }
}

bool powerPermits(bool onlyOnPower, std::int64_t batteryLimit) {
    // This try also covers constructing SystemPowerSources, which happens before the inner
    // overload's own handler is entered.
    try {
        SystemPowerSources sources;
        return powerPermits(onlyOnPower, batteryLimit, sources);
    } catch (...) {
        return false;
    }
}

} // namespace orvanta
