#include "PreferencesFile.h"
#include "PreferencesStore.h"

#include <stdexcept>

namespace orvanta {

namespace {

/// Reads the whole property list of a domain at every synchronize, so a value that another
/// process wrote since the last one is seen; between two synchronizes the values stay put.
class UserPreferencesStore final : public PreferencesStore {
public:
    void synchronize(std::string_view domain) override {
        values_.insert_or_assign(std::string(domain), read(domain));
    }

    std::optional<PreferenceValue> copyValue(std::string_view key,
                                             std::string_view domain) override {
        auto found = values_.find(domain);
        if (found == values_.end()) {
            found = values_.emplace(std::string(domain), read(domain)).first;
        }
        const auto value = found->second.find(key);
        if (value == found->second.end()) {
            return std::nullopt;
        }
        return value->second;
    }

private:
    static PreferenceValues read(std::string_view domain) {
        try {
            return readPreferencesFile(userPreferencesFile(domain));
        } catch (const std::exception&) {
            // A domain that names no file, or a user without a home, holds no values.
            return {};
        }
    }

    std::map<std::string, PreferenceValues, std::less<>> values_;
};

} // namespace

std::unique_ptr<PreferencesStore> userPreferencesStore() {
    return std::make_unique<UserPreferencesStore>();
}

} // namespace orvanta
