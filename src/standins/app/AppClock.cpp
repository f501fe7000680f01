/*
 * Keeps time on the boot clock and converts it to wall dates by adding a stored offset. Dates
 * follow a changed wall clock only after followWallClock has replaced that offset.
 */
#include "AppClock.h"

#include <cmath>
#include <utility>

namespace orvanta {

AppClock::AppClock(AppClocks clocks)
    : clocks_(std::move(clocks)), wallMinusBoot_(wallMinusBoot()) {}

double AppClock::wallMinusBoot() const {
    return clocks_.wall->now() - clocks_.boot->now();
}

BootSeconds AppClock::now() const {
    return clocks_.boot->now();
}

std::optional<double> AppClock::followWallClock() {
    const double difference = wallMinusBoot();
    const double moved = difference - wallMinusBoot_;
    // The move is measured from the stored offset, which small moves leave alone, so they add up:
    // two of 0.6 s make 1.2 and are followed. The negated test also ignores a NaN.
    if (!(std::fabs(moved) > followedMove)) {
        return std::nullopt;
    }
    wallMinusBoot_ = difference;
    return moved;
}

ReferenceSeconds AppClock::date(BootSeconds time) const {
    return time + wallMinusBoot_;
}

SessionView AppClock::dated(SessionView session) const {
    if (session.startedAt) {
        session.startedAt = date(*session.startedAt);
    }
    if (session.deadline) {
        session.deadline = date(*session.deadline);
    }
    return session;
}

std::vector<HeldLease> AppClock::dated(std::vector<HeldLease> leases) const {
    for (auto& lease : leases) {
        lease.createdAt = date(lease.createdAt);
        lease.expiresAt = date(lease.expiresAt);
    }
    return leases;
}

} // namespace orvanta
