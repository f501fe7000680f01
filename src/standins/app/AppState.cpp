/*
 * Keeps at most one manual session and a list of leases, and changes them by commands. Time comes
 * in as an argument, and whatever has run out is removed only by a refresh, which each command
 * does first. The session view does not look at the time, so a caller refreshes before reading it.
 * A manual session takes precedence over leases in that view, but neither ends the other.
 */
#include "AppState.h"

#include "ReceiptMessages.h"

#include <algorithm>
#include <type_traits>

namespace orvanta {

AppState::AppState(ProcessProbe processExists, IdentifierSource newIdentifier)
    : processExists_(std::move(processExists)), newIdentifier_(std::move(newIdentifier)) {}

ReceiptContent AppState::apply(const AppCommand& command, BootSeconds now) {
    // Clears what is over before the command looks at the state: a toggle just after the deadline
    // starts a new session instead of stopping the old one, and expired leases no longer count
    // towards the limit.
    refresh(now);
    return std::visit(
        [&](const auto& which) -> ReceiptContent {
            using Command = std::decay_t<decltype(which)>;
            if constexpr (std::is_same_v<Command, StartCommand>) {
                return start(which, now);
            } else if constexpr (std::is_same_v<Command, StopCommand>) {
                return stop();
            } else if constexpr (std::is_same_v<Command, ToggleCommand>) {
                if (manual_) {
                    return stop();
                }
                // Zero minutes means that a toggled session has no deadline.
                return start(StartCommand{0, std::string(defaultProfile), false}, now);
            } else if constexpr (std::is_same_v<Command, ExtendCommand>) {
                return extend(which);
            } else if constexpr (std::is_same_v<Command, ShowCommand>) {
                return {true, std::string(receipt::shown), std::nullopt};
            } else if constexpr (std::is_same_v<Command, LeaseAcquireCommand>) {
                return acquire(which, now);
            } else {
                return release(which);
            }
        },
        command);
}

ReceiptContent AppState::start(const StartCommand& command, BootSeconds now) {
    // A new start replaces whatever session ran before, with its own length and settings.
    ManualSession session{command.minutes, command.profile, command.keepDisplayOn, now,
                          std::nullopt};
    if (command.minutes > 0) {
        // Minutes become seconds on the boot clock: 30 minutes at now = 1000 gives a deadline of
        // 2800.
        session.deadline = now + static_cast<double>(command.minutes) * 60.0;
    }
    manual_ = session;
    if (command.minutes == 0) {
        return {true, std::string(receipt::startedIndefinitely), std::nullopt};
    }
    return {true, receipt::startedFor(command.minutes), std::nullopt};
}

// Stopping with no manual session still succeeds. Leases are untouched, so the session view can
// stay active because of them.
ReceiptContent AppState::stop() {
    if (!manual_) {
        return {true, std::string(receipt::nothingToStop), std::nullopt};
    }
    manual_.reset();
    return {true, std::string(receipt::stopped), std::nullopt};
}

// Adds to the existing deadline, not to the present time: 15 more minutes on a deadline of 2800
// gives 3700, whenever the request arrives.
ReceiptContent AppState::extend(const ExtendCommand& command) {
    if (!manual_) {
        return {false, std::string(receipt::noSessionToExtend), std::nullopt};
    }
    if (!manual_->deadline) {
        return {false, std::string(receipt::cannotExtendIndefinite), std::nullopt};
    }
    *manual_->deadline += static_cast<double>(command.minutes) * 60.0;
    manual_->minutes += command.minutes;
    return {true, receipt::extendedBy(command.minutes), std::nullopt};
}

ReceiptContent AppState::acquire(const LeaseAcquireCommand& command, BootSeconds now) {
    if (command.ownerProcessIdentifier && !processExists_(*command.ownerProcessIdentifier)) {
        return {false, std::string(receipt::ownerNotRunning), std::nullopt};
    }
    if (leases_.size() >= maximumLeases) {
        return {false, std::string(receipt::tooManyLeases), std::nullopt};
    }
    HeldLease lease{newIdentifier_(), command.name, now,
                    now + static_cast<double>(command.ttlSeconds), command.ownerProcessIdentifier};
    // Names may repeat, since only the identifier returned in the receipt tells leases apart on
    // release.
    leases_.push_back(lease);
    return {true, receipt::leaseAcquired(command.ttlSeconds), lease.id};
}

// A lease that has expired is already gone by now, so releasing it fails like an unknown
// identifier.
ReceiptContent AppState::release(const LeaseReleaseCommand& command) {
    const auto found = std::find_if(leases_.begin(), leases_.end(),
                                    [&](const HeldLease& lease) { return lease.id == command.id; });
    if (found == leases_.end()) {
        return {false, std::string(receipt::leaseNotFound), std::nullopt};
    }
    leases_.erase(found);
    return {true, std::string(receipt::leaseReleased), std::nullopt};
}

// Returns true when a session or lease ended. A time equal to now counts as over.
bool AppState::refresh(BootSeconds now) {
    bool changed = false;
    if (manual_ && manual_->deadline && *manual_->deadline <= now) {
        manual_.reset();
        changed = true;
    }
    const auto over = std::remove_if(leases_.begin(), leases_.end(), [&](const HeldLease& lease) {
        return lease.expiresAt <= now ||
               (lease.ownerProcessIdentifier && !processExists_(*lease.ownerProcessIdentifier));
    });
    if (over != leases_.end()) {
        leases_.erase(over, leases_.end());
        changed = true;
    }
    return changed;
}

// Sleep prevention and the pause reason are not set here; AppServer fills them in from the
// inhibitor.
SessionView AppState::session() const {
    SessionView view;
    view.profile = std::string(defaultProfile);
    if (manual_) {
        view.active = true;
        view.keepDisplayOn = manual_->keepDisplayOn;
        view.profile = manual_->profile;
        view.startedAt = manual_->startedAt;
        view.deadline = manual_->deadline;
        return view;
    }
    if (leases_.empty()) {
        return view;
    }
    view.active = true;
    view.automatic = true;
    // The list is not empty here, so the result can be dereferenced. With leases made at 100 and
    // 160 the start is 100, and it becomes 160 once the first is gone.
    view.startedAt = std::min_element(leases_.begin(), leases_.end(),
                                      [](const HeldLease& a, const HeldLease& b) {
                                          return a.createdAt < b.createdAt;
                                      })
                         ->createdAt;
    for (const auto& lease : leases_) {
        view.reasons.push_back(lease.name);
    }
    return view;
}

} // namespace orvanta
