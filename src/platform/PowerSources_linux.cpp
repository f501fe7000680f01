/*
 * Answers questions about power supplies and heat by reading small text files below two folders.
 * SystemPowerSources::snapshot lists the supply folder once and hands the names to a
 * SysfsSnapshot, which reads the attributes anew at each query, so two answers from one snapshot
 * can differ. An attribute that cannot be read counts as missing and is not an error, while a
 * folder that cannot be listed makes entryNames throw.
 */
#include "PowerSources.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>
#include <system_error>

namespace orvanta {
namespace {

namespace fs = std::filesystem;

/// The whole attribute file without its trailing line end; none when it cannot be read.
std::optional<std::string> readAttribute(const fs::path& file) {
    std::ifstream stream(file, std::ios::binary);
    if (!stream)
        return std::nullopt;
    std::ostringstream contents;
    contents << stream.rdbuf();
    if (stream.bad())
        return std::nullopt;
    std::string text = contents.str();
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\t'))
        text.pop_back();
    return text;
}

std::optional<std::int64_t> integer(const std::optional<std::string>& text) {
    // An empty file reads as empty text, which is not a number either.
    if (!text || text->empty())
        return std::nullopt;
    std::int64_t value = 0;
    const char* end = text->data() + text->size();
    auto [stop, error] = std::from_chars(text->data(), end, value);
    // The whole text must be the number: "45" gives 45, while "45 %", "+45" and a value too large
    // for 64 bits give none.
    if (error != std::errc() || stop != end)
        return std::nullopt;
    return value;
}

std::optional<std::int64_t> integerAttribute(const fs::path& file) {
    return integer(readAttribute(file));
}

/// A number keeps its type; anything else is kept as the text it was, so the reader of the
/// description sees that it is not a number.
PowerSourceValue typedValue(const std::string& text) {
    if (auto value = integer(text))
        return *value;
    return text;
}

// A missing scope file still counts as internal, since an empty optional differs from "Device";
// only that exact text rules a battery out.
bool isInternalBattery(const fs::path& supply, const std::string& type) {
    return type == "Battery" && readAttribute(supply / "scope") != "Device";
}

std::vector<std::string> entryNames(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // Directory order is unspecified, so sorting keeps the list the same from one call to the
    // next.
    std::sort(names.begin(), names.end());
    return names;
}

// Holds its own copies of the folder path and the names, so it does not depend on the
// SystemPowerSources that made it.
class SysfsSnapshot : public PowerSourceSnapshot {
public:
    SysfsSnapshot(fs::path supplies, std::vector<std::string> names)
        : supplies_(std::move(supplies)), names_(std::move(names)) {}

    std::optional<std::vector<std::string>> sources() const override { return names_; }

    // A supply that is online decides at once, whatever batteries were seen before it. A battery
    // is only remembered until all names are checked, so a battery sorted ahead of a plugged-in
    // adapter still gives "AC Power". With neither, there is no answer.
    std::optional<std::string> providingPowerSourceType() const override {
        bool battery = false;
        for (const auto& name : names_) {
            fs::path supply = supplies_ / name;
            auto type = readAttribute(supply / "type");
            if (!type)
                continue;
            if (*type == "Mains" || *type == "USB") {
                auto online = integerAttribute(supply / "online");
                if (online && *online != 0)
                    return "AC Power";
            } else if (isInternalBattery(supply, *type)) {
                battery = true;
            }
        }
        if (battery)
            return "Battery Power";
        return std::nullopt;
    }

    std::optional<PowerSourceDescription> description(const std::string& source) const override {
        // Only names from the listing are joined to the folder path; any other text gives no
        // description.
        if (std::find(names_.begin(), names_.end(), source) == names_.end())
            return std::nullopt;
        fs::path supply = supplies_ / source;
        auto type = readAttribute(supply / "type");
        if (!type)
            return std::nullopt;
        PowerSourceDescription description;
        if (!isInternalBattery(supply, *type)) {
            description["Type"] = *type;
            return description;
        }
        description["Type"] = std::string("InternalBattery");
        const std::pair<const char*, const char*> pairs[] = {{"charge_now", "charge_full"},
                                                             {"energy_now", "energy_full"}};
        // Both numbers must come from the same pair, since charge and energy are in different
        // units. If charge_full is missing, charge_now is ignored and the energy pair is tried.
        // The values are passed on unscaled, so 2000000 of 4000000 means half full.
        for (const auto& [now, full] : pairs) {
            auto current = readAttribute(supply / now);
            auto maximum = readAttribute(supply / full);
            if (current && maximum) {
                description["Current Capacity"] = typedValue(*current);
                description["Max Capacity"] = typedValue(*maximum);
                return description;
            }
        }
        // capacity is already a percentage, so the maximum is 100: a file with 57 becomes 57 of
        // 100. Without this file too, the description holds only the type.
        if (auto capacity = readAttribute(supply / "capacity")) {
            description["Current Capacity"] = typedValue(*capacity);
            description["Max Capacity"] = std::int64_t{100};
        }
        return description;
    }

private:
    fs::path supplies_;
    std::vector<std::string> names_;
};

// Compares the raw numbers, which share one unit: a temp of 95000 against a critical limit of
// 95000 already counts. Trip points are numbered from 0, and the first number without a type file
// ends the search. A limit that cannot be read is passed over.
bool zoneIsCritical(const fs::path& zone) {
    auto temperature = integerAttribute(zone / "temp");
    if (!temperature)
        return false;
    for (int trip = 0;; ++trip) {
        std::string prefix = "trip_point_" + std::to_string(trip);
        auto type = readAttribute(zone / (prefix + "_type"));
        if (!type)
            return false;
        if (*type != "critical" && *type != "hot")
            continue;
        auto limit = integerAttribute(zone / (prefix + "_temp"));
        if (limit && *temperature >= *limit)
            return true;
    }
}

} // namespace

SystemPowerSources::SystemPowerSources(fs::path supplies, fs::path thermal)
    : supplies_(std::move(supplies)), thermal_(std::move(thermal)) {}

// Null means that there is no supply folder; an empty folder gives a snapshot with no sources. The
// error_code form keeps a failed check from throwing.
std::unique_ptr<PowerSourceSnapshot> SystemPowerSources::snapshot() {
    std::error_code error;
    if (!fs::is_directory(supplies_, error))
        return nullptr;
    return std::make_unique<SysfsSnapshot>(supplies_, entryNames(supplies_));
}

// One critical zone decides the result, and no state between nominal and critical is reported. A
// missing folder counts as nominal.
ThermalState SystemPowerSources::thermalState() {
    std::error_code error;
    if (!fs::is_directory(thermal_, error))
        return ThermalState::nominal;
    for (const auto& name : entryNames(thermal_)) {
        // rfind from position 0 tests for the prefix, so other entries such as cooling_device0 are
        // skipped.
        if (name.rfind("thermal_zone", 0) == 0 && zoneIsCritical(thermal_ / name))
            return ThermalState::critical;
    }
    return ThermalState::nominal;
}

} // namespace orvanta
