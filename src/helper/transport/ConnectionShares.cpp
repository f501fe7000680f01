/*
 * Keeps the total and the per-user counts in step; take checks no limit itself, so callers ask
 * hasRoomFor first.
 */
#include "ConnectionShares.h"

namespace orvanta {

bool ConnectionShares::hasRoomFor(uid_t uid) const {
    if (held_ >= total_) {
        return false;
    }
    auto user = perUserHeld_.find(uid);
    return user == perUserHeld_.end() || user->second < perUser_;
}

void ConnectionShares::take(uid_t uid) {
    ++held_;
    ++perUserHeld_[uid];
}

void ConnectionShares::giveBack(uid_t uid) {
    auto user = perUserHeld_.find(uid);
    if (user == perUserHeld_.end()) {
        return;
    }
    --held_;
    // Dropping a user at zero keeps the map from growing with every uid seen.
    if (--user->second == 0) {
        perUserHeld_.erase(user);
    }
}

} // namespace orvanta
