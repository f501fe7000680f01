#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace orvanta {

/// The options that name a wake lease and set its time to live, shared by `lease acquire`
/// and `run`.
struct LeaseOptions {
    std::optional<std::string> name;
    std::int64_t ttl = 86400;
};

/// Applies `option`, already taken off the command line, taking its value off the front of
/// `words`. A later option overrides an earlier one. Throws the usage failure for a bad or
/// missing value and for any word that is not a lease option.
void applyLeaseOption(const std::string& option, std::span<const std::string>& words,
                      LeaseOptions& options);

} // namespace orvanta
