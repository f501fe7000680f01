#pragma once

#include "PreferencesStore.h"

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace orvanta {

/// The values of one preferences file, by key.
using PreferenceValues = std::map<std::string, PreferenceValue, std::less<>>;

/// Changes to apply to a preferences file: a value to set, or nothing to remove the key.
using PreferenceChanges = std::map<std::string, std::optional<PreferenceValue>, std::less<>>;

enum class PropertyListFormat { binary, xml };

/// The current user's home folder: $HOME, or the password database's entry when $HOME is
/// unset or empty. Throws std::runtime_error when neither names a folder.
std::filesystem::path userHomeDirectory();

/// $HOME/Library/Preferences/<domain>.plist. Throws std::invalid_argument for a domain that
/// is not a plain file name (empty, ".", "..", or holding '/' or NUL).
std::filesystem::path userPreferencesFile(std::string_view domain);

/// The top-level dictionary of the property list (XML or binary) in `file`; empty when the
/// file is missing, unreadable, not a regular file, too large, nested too deeply or expanding
/// to too many nodes (PreferencesFileLimits.h), not a property list or not a dictionary.
PreferenceValues readPreferencesFile(const std::filesystem::path& file);

/// Where updatePreferencesFile keeps a preferences file that it could not read: the file's own
/// name with ".unreadable" added, beside it.
std::filesystem::path unreadablePreferencesCopy(const std::filesystem::path& file);

struct PreferencesUpdate {
    /// Where the file found in place was kept, when it could not be read.
    std::optional<std::filesystem::path> unreadableKeptAs;
};

/// Applies `changes` to the values already in `file` (every other value is kept as it was,
/// whatever its type) and replaces the file atomically: a temporary file in the same folder,
/// flushed, then renamed over it. Missing folders are created (mode 0700). A file that is there
/// but cannot be read (readPreferencesFile's reasons, or no right to read it; not an empty
/// file) is renamed to unreadablePreferencesCopy first, replacing an earlier copy, and the
/// changes are applied to no values. Throws std::invalid_argument for a change whose value is
/// neither data nor string or whose key holds NUL, std::system_error when the file cannot be
/// set aside or written.
PreferencesUpdate updatePreferencesFile(const std::filesystem::path& file,
                                        const PreferenceChanges& changes,
                                        PropertyListFormat format = PropertyListFormat::binary);

} // namespace orvanta
