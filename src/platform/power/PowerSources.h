#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace orvanta {

/// A value in a power source's description, keeping the type the platform gave it, so that a
/// capacity published as text is not mistaken for a number.
using PowerSourceValue = std::variant<std::int64_t, double, bool, std::string>;

/// A power source's description keyed by the platform's key texts ("Type", "Current Capacity",
/// "Max Capacity", ...).
using PowerSourceDescription = std::map<std::string, PowerSourceValue>;

enum class ThermalState { nominal, fair, serious, critical };

/// One reading of the machine's power sources. Every query answers none when the platform has
/// no answer; any of them may also throw.
class PowerSourceSnapshot {
public:
    virtual ~PowerSourceSnapshot() = default;

    /// The sources in the platform's order, as handles for description().
    virtual std::optional<std::vector<std::string>> sources() const = 0;
    /// The type of the source that powers the machine now ("AC Power", "Battery Power", ...).
    virtual std::optional<std::string> providingPowerSourceType() const = 0;
    /// The description of one source from sources(); none when it cannot be read.
    virtual std::optional<PowerSourceDescription> description(const std::string& source) const = 0;
};

/// The machine's power sources and thermal state; an interface so tests can hand in a fake.
class PowerSourceProvider {
public:
    virtual ~PowerSourceProvider() = default;

    /// A fresh snapshot, or null when the platform has none.
    virtual std::unique_ptr<PowerSourceSnapshot> snapshot() = 0;
    virtual ThermalState thermalState() = 0;
};

/// Reads the power supplies and thermal zones that the kernel publishes in sysfs. It fails
/// closed on files that are there but cannot be read: an entry whose type, online or scope
/// cannot be read has no description, and while one may be an external supply that is online
/// the providing type is none rather than "Battery Power"; a charge counter that cannot be
/// read is passed over for the next one, as a missing one is.
class SystemPowerSources : public PowerSourceProvider {
public:
    explicit SystemPowerSources(std::filesystem::path supplies = "/sys/class/power_supply",
                                std::filesystem::path thermal = "/sys/class/thermal");

    std::unique_ptr<PowerSourceSnapshot> snapshot() override;
    ThermalState thermalState() override;

private:
    std::filesystem::path supplies_;
    std::filesystem::path thermal_;
};

} // namespace orvanta
