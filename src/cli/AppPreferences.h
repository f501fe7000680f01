#pragma once

#include "AppRecords.h"
#include "platform/base/WallClock.h"
#include "platform/prefs/PreferencesStore.h"
#include "platform/process/LivenessProbe.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta {

/// The bytes of the data value under `key` in the app's domain, read after synchronising the
/// domain; none when the key is missing or holds a value of another type.
std::optional<std::string> preferenceData(PreferencesStore& store, std::string_view key);

/// The app's current wake leases in stored order: those that expire after now and whose owner
/// process, where one is recorded, still exists. A missing or undecodable list is empty.
std::vector<WakeLease> wakeLeases(PreferencesStore& store, WallClock& clock, LivenessProbe& probe);

} // namespace orvanta
