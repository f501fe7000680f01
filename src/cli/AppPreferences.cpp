/*
 * Reads typed values from the app's preferences domain and narrows the stored lease list to the
 * leases that count right now.
 */
#include "AppPreferences.h"

namespace orvanta {

std::optional<std::string> preferenceData(PreferencesStore& store, std::string_view key) {
    store.synchronize(bundleIdentifier);
    std::optional<PreferenceValue> value = store.copyValue(key, bundleIdentifier);
    if (!value || value->type != PreferenceValue::Type::data) {
        return std::nullopt;
    }
    return std::move(value->bytes);
}

std::vector<WakeLease> wakeLeases(PreferencesStore& store, WallClock& clock, LivenessProbe& probe) {
    std::optional<std::string> bytes = preferenceData(store, leasesKey);
    if (!bytes) {
        return {};
    }
    std::optional<std::vector<WakeLease>> stored = decodeWakeLeases(*bytes);
    if (!stored) {
        return {};
    }
    double now = clock.now();
    std::vector<WakeLease> current;
    for (WakeLease& lease : *stored) {
        // The end is exclusive: a lease with expiresAt 100 is already dropped when now is 100.
        if (!(lease.expiresAt > now)) {
            continue;
        }
        // A lease with no recorded owner skips the probe and lasts until its expiry.
        if (lease.ownerProcessIdentifier && !probe.exists(*lease.ownerProcessIdentifier)) {
            continue;
        }
        current.push_back(std::move(lease));
    }
    return current;
}

} // namespace orvanta
