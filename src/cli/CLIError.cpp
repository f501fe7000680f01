/*
 * Builds the tool's errors: fixed texts for a failed launch and a timeout, and the usage text for
 * misuse.
 */
#include "CLIError.h"

#include "Usage.h"

namespace orvanta {

CLIError CLIError::launchFailed() {
    return {Case::launchFailed,
            "Orvanta could not be opened. Install and launch the app once, then try again."};
}

CLIError CLIError::timeout() {
    return {Case::timeout, "Orvanta did not answer within five seconds."};
}

CLIError usageFailure(std::string_view message) {
    std::string text(message);
    // Appended as it is, so any line break between the two must come from the texts themselves.
    text += usage;
    return CLIError::usage(std::move(text));
}

CLIError bareUsageFailure() {
    return CLIError::usage(std::string(usage));
}

} // namespace orvanta
