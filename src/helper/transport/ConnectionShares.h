#pragma once

#include <cstddef>
#include <map>
#include <sys/types.h>

namespace orvanta {

/// Counts the connections held, in all and per user id, against a limit for each: one user,
/// however many programs it runs, holds at most its share and leaves room for the others.
class ConnectionShares {
public:
    ConnectionShares(std::size_t total, std::size_t perUser) : total_(total), perUser_(perUser) {}

    /// Whether one more connection of `uid` stays within both limits.
    bool hasRoomFor(uid_t uid) const;
    void take(uid_t uid);
    /// Gives back a connection taken before.
    void giveBack(uid_t uid);

    std::size_t held() const { return held_; }

private:
    std::size_t total_;
    std::size_t perUser_;
    std::size_t held_ = 0;
    std::map<uid_t, std::size_t> perUserHeld_;
};

} // namespace orvanta
