#include "SleepSwitch.h"
#include "SwitchLock.h"

#include <algorithm>
#include <system_error>

namespace orvanta {

SwitchLock::SwitchLock(const std::filesystem::path& lock,
                       std::chrono::steady_clock::time_point deadline) {
    // Waited for within the run's own time bound; the lock goes with the descriptor, also when
    // the process is killed.
    auto patience = std::chrono::ceil<std::chrono::milliseconds>(std::max(
        deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero()));
    try {
        lock_ = ExclusiveFileLock::acquire(lock, patience, InheritedLock::adopted);
    } catch (const std::system_error& error) {
        throw PmsetError(error.what());
    }
    if (!lock_) {
        throw PmsetError("another switch of the setting is still running");
    }
}

} // namespace orvanta
