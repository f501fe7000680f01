#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace orvanta {

/// One stored preference value. Its property-list type is kept, so that a data value and a
/// string value holding the same bytes are told apart.
struct PreferenceValue {
    enum class Type { data, string, other };
    Type type = Type::other;
    /// The bytes of a data value, the UTF-8 text of a string value, empty otherwise.
    std::string bytes;
};

/// Read side of the current user's preferences, per application domain. An interface so that
/// tests can hand in a substitute.
class PreferencesStore {
public:
    virtual ~PreferencesStore() = default;
    /// Makes the latest values that another process wrote for `domain` visible.
    virtual void synchronize(std::string_view domain) = 0;
    /// The value under `key` as of the last synchronize; none when missing or unreadable.
    virtual std::optional<PreferenceValue> copyValue(std::string_view key,
                                                     std::string_view domain) = 0;
};

/// The current user's store: $HOME/Library/Preferences/<domain>.plist ($HOME unset: the home
/// folder from the password database).
std::unique_ptr<PreferencesStore> userPreferencesStore();

} // namespace orvanta
