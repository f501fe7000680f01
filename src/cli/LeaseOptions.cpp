/*
 * Checks one lease option and its value, then stores the value in the caller's LeaseOptions;
 * callers repeat this for each option on their command line.
 */
#include "LeaseOptions.h"

#include "CLIError.h"
#include "CommandLineText.h"
#include "ParseDuration.h"

namespace orvanta {

void applyLeaseOption(const std::string& option, std::span<const std::string>& words,
                      LeaseOptions& options) {
    if (option == "--name") {
        if (words.empty() || !isLeaseNameText(words.front())) {
            throw usageFailure("--name requires 1 to 80 characters.\n\n");
        }
        options.name = words.front();
    } else if (option == "--ttl") {
        std::optional<std::int64_t> seconds;
        if (words.empty() || !(seconds = parseDuration(words.front()))) {
            throw usageFailure("--ttl accepts 60s through 24h.\n\n");
        }
        options.ttl = *seconds;
    } else {
        throw usageFailure("Unknown option: " + option + "\n\n");
    }
    // Both branches have checked that a value is there. Taking it off last means that a throw
    // leaves words and options as they were.
    words = words.subspan(1);
}

} // namespace orvanta
