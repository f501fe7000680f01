/*
 * Keeps a miniature machine's state in plain members and routes each backend call through `enter`
 * before that state is read or changed. `enter` records the name, runs the hook and throws if a
 * failure is due, so a failed call is recorded but never reaches its own state change. `failNext`
 * counts the calls already recorded, so clearing `calls` after scheduling moves the point of
 * failure.
 */
#include "RecordingBackend.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace orvanta::test {

void RecordingBackend::failNext(std::string call, std::exception_ptr error, int skip) {
    const auto made = std::count(calls.begin(), calls.end(), call);
    // With two earlier calls of that name and `skip` 1, the occurrence is 2 + 1 + 1 = 4: the third
    // call passes and the fourth throws.
    failures_.push_back({std::move(call), made + skip + 1, std::move(error)});
}

void RecordingBackend::enter(std::string call) {
    calls.push_back(call);
    if (onCall) {
        onCall();
    }
    const auto occurrence = std::count(calls.begin(), calls.end(), call);
    for (auto it = failures_.begin(); it != failures_.end(); ++it) {
        if (it->call == call && it->occurrence == occurrence) {
            // Copied before the erase, which destroys the entry; erasing makes a failure fire just
            // once.
            const std::exception_ptr error = it->error;
            failures_.erase(it);
            std::rethrow_exception(error);
        }
    }
}

bool RecordingBackend::sleepDisabled() {
    enter("sleepDisabled");
    return sleepOff;
}

void RecordingBackend::setSleepDisabled(bool disabled) {
    enter(disabled ? "setSleepDisabled(true)" : "setSleepDisabled(false)");
    if (disabled ? !ignoreSwitchOff : !ignoreSwitchOn) {
        sleepOff = disabled;
    }
}

bool RecordingBackend::hasRecoveryRecord() {
    enter("hasRecoveryRecord");
    return record;
}

void RecordingBackend::saveRecoveryRecord() {
    enter("saveRecoveryRecord");
    record = true;
}

void RecordingBackend::clearRecoveryRecord() {
    enter("clearRecoveryRecord");
    // The real backend treats a missing record as an error, so a second clear shows up here.
    if (!record) {
        throw std::logic_error("no recovery record to clear");
    }
    record = false;
}

} // namespace orvanta::test
