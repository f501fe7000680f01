#include "PowerSources.h"
#include "platform/base/DescriptorIo.h"
#include "platform/base/FileDescriptor.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>

namespace orvanta {
namespace {

namespace fs = std::filesystem;

/// One attribute file as read: its text without the trailing line end, or that there is no
/// such file, or that there is one but it cannot be read (an I/O error, a folder or anything
/// but a regular file in its place, no permission). The last must never pass for text: empty
/// text would read as an offline supply or a charge that is not a number.
struct Attribute {
    enum class State { read, absent, unreadable };
    State state = State::absent;
    std::string text;

    bool readable() const { return state == State::read; }
    bool unreadable() const { return state == State::unreadable; }
    bool holds(std::string_view other) const { return readable() && text == other; }
};

// The kernel shows an attribute in one page at most; a file in the tree far larger than that
// is no attribute.
constexpr std::size_t attributeLimit = 1024 * 1024;

Attribute readAttribute(const fs::path& file) {
    // Non-blocking, so that a FIFO in the tree cannot hold up the caller at the open.
    const FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) {
        // ENOTDIR: the entry is no folder, so it holds no attribute files at all.
        if (errno == ENOENT || errno == ENOTDIR) {
            return {Attribute::State::absent, {}};
        }
        return {Attribute::State::unreadable, {}};
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return {Attribute::State::unreadable, {}};
    }
    ReadResult read = readAll(fd.get(), attributeLimit);
    if (!read.complete()) {
        return {Attribute::State::unreadable, {}};
    }
    Attribute attribute{Attribute::State::read, std::move(read.bytes)};
    std::string& text = attribute.text;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\t')) {
        text.pop_back();
    }
    return attribute;
}

std::optional<std::int64_t> integer(std::string_view text) {
    if (text.empty()) {
        return std::nullopt;
    }
    std::int64_t value = 0;
    const char* end = text.data() + text.size();
    auto [stop, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || stop != end) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::int64_t> integer(const Attribute& attribute) {
    if (!attribute.readable()) {
        return std::nullopt;
    }
    return integer(attribute.text);
}

/// A number keeps its type; anything else is kept as the text it was, so the reader of the
/// description sees that it is not a number.
PowerSourceValue typedValue(const std::string& text) {
    if (auto value = integer(text)) {
        return *value;
    }
    return text;
}

bool isExternalSupply(const std::string& type) {
    return type == "Mains" || type == "USB";
}

/// What one entry of the supply folder is, as far as its files can be read.
struct SupplyEntry {
    /// Its type text; none when the type file is missing or unreadable.
    std::optional<std::string> type;
    /// A file that decides what the entry is (its type, an external supply's online, a
    /// battery's scope) is there but cannot be read; such an entry has no description.
    bool unreadable = false;
    bool online = false;
    /// It may be an external supply that is online: its type or its online cannot be read.
    bool mayBeOnline = false;
    bool internalBattery = false;
};

SupplyEntry readEntry(const fs::path& supply) {
    SupplyEntry entry;
    Attribute type = readAttribute(supply / "type");
    if (!type.readable()) {
        entry.unreadable = entry.mayBeOnline = type.unreadable();
        return entry;
    }
    entry.type = type.text;
    if (isExternalSupply(type.text)) {
        Attribute online = readAttribute(supply / "online");
        entry.unreadable = entry.mayBeOnline = online.unreadable();
        auto value = integer(online);
        entry.online = value && *value != 0;
    } else if (type.text == "Battery") {
        Attribute scope = readAttribute(supply / "scope");
        entry.unreadable = scope.unreadable();
        entry.internalBattery = !scope.unreadable() && !scope.holds("Device");
    }
    return entry;
}

/// The first pair of counters whose files both read, in the kernel's order of preference:
/// charge, then energy, then the percentage alone. A counter that cannot be read is passed
/// over like one that is missing, because the next pair measures the same charge.
void addCapacities(const fs::path& supply, PowerSourceDescription& description) {
    const std::pair<const char*, const char*> pairs[] = {{"charge_now", "charge_full"},
                                                         {"energy_now", "energy_full"}};
    for (const auto& [now, full] : pairs) {
        Attribute current = readAttribute(supply / now);
        Attribute maximum = readAttribute(supply / full);
        if (current.readable() && maximum.readable()) {
            description["Current Capacity"] = typedValue(current.text);
            description["Max Capacity"] = typedValue(maximum.text);
            return;
        }
    }
    Attribute capacity = readAttribute(supply / "capacity");
    if (capacity.readable()) {
        description["Current Capacity"] = typedValue(capacity.text);
        description["Max Capacity"] = std::int64_t{100};
    }
}

std::vector<std::string> entryNames(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

class SysfsSnapshot : public PowerSourceSnapshot {
public:
    SysfsSnapshot(fs::path supplies, std::vector<std::string> names)
        : supplies_(std::move(supplies)), names_(std::move(names)) {}

    std::optional<std::vector<std::string>> sources() const override { return names_; }

    std::optional<std::string> providingPowerSourceType() const override {
        bool battery = false;
        bool unknown = false;
        for (const auto& name : names_) {
            SupplyEntry entry = readEntry(supplies_ / name);
            if (entry.online) {
                return "AC Power";
            }
            battery = battery || entry.internalBattery;
            unknown = unknown || entry.mayBeOnline;
        }
        // An entry that may be an online external supply leaves it open whether the machine
        // runs on its battery.
        if (battery && !unknown) {
            return "Battery Power";
        }
        return std::nullopt;
    }

    std::optional<PowerSourceDescription> description(const std::string& source) const override {
        if (std::find(names_.begin(), names_.end(), source) == names_.end()) {
            return std::nullopt;
        }
        fs::path supply = supplies_ / source;
        SupplyEntry entry = readEntry(supply);
        if (!entry.type || entry.unreadable) {
            return std::nullopt;
        }
        PowerSourceDescription description;
        if (!entry.internalBattery) {
            description["Type"] = *entry.type;
            return description;
        }
        description["Type"] = std::string("InternalBattery");
        addCapacities(supply, description);
        return description;
    }

private:
    fs::path supplies_;
    std::vector<std::string> names_;
};

bool zoneIsCritical(const fs::path& zone) {
    auto temperature = integer(readAttribute(zone / "temp"));
    if (!temperature) {
        return false;
    }
    for (int trip = 0;; ++trip) {
        std::string prefix = "trip_point_" + std::to_string(trip);
        Attribute type = readAttribute(zone / (prefix + "_type"));
        // The trip points are numbered without gaps, so the first missing one ends them; one
        // that cannot be read is passed over, so that the trips after it still count.
        if (type.state == Attribute::State::absent) {
            return false;
        }
        if (!type.holds("critical") && !type.holds("hot")) {
            continue;
        }
        auto limit = integer(readAttribute(zone / (prefix + "_temp")));
        if (limit && *temperature >= *limit) {
            return true;
        }
    }
}

} // namespace

SystemPowerSources::SystemPowerSources(fs::path supplies, fs::path thermal)
    : supplies_(std::move(supplies)), thermal_(std::move(thermal)) {}

std::unique_ptr<PowerSourceSnapshot> SystemPowerSources::snapshot() {
    std::error_code error;
    if (!fs::is_directory(supplies_, error)) {
        return nullptr;
    }
    return std::make_unique<SysfsSnapshot>(supplies_, entryNames(supplies_));
}

ThermalState SystemPowerSources::thermalState() {
    std::error_code error;
    if (!fs::is_directory(thermal_, error)) {
        return ThermalState::nominal;
    }
    for (const auto& name : entryNames(thermal_)) {
        if (name.rfind("thermal_zone", 0) == 0 && zoneIsCritical(thermal_ / name)) {
            return ThermalState::critical;
        }
    }
    return ThermalState::nominal;
}

} // namespace orvanta
