/*
 * Looks for the lock this process took in a listing of inhibitors: a single row must match in pid,
 * who, what, mode and why, so an empty listing gives false.
 */
#include "InhibitorListing.h"

#include "SleepLockTerms.h"

#include <algorithm>

namespace orvanta {

bool listsOurSleepLock(const std::vector<InhibitorEntry>& entries, const std::string& what,
                       const std::string& why, std::uint32_t pid) {
    return std::any_of(entries.begin(), entries.end(), [&](const InhibitorEntry& entry) {
        return entry.pid == pid && entry.who == sleepLockTerms::who && entry.what == what &&
               entry.mode == sleepLockTerms::mode && entry.why == why;
    });
}

} // namespace orvanta
