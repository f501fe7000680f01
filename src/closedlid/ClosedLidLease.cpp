#include "ClosedLidLease.h"

#include "ClosedLidFailure.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <stdexcept>
#include <utility>

namespace orvanta {

namespace {

bool validRequest(std::int64_t batteryLimit, double remainingSeconds) {
    const bool knownLimit = batteryLimit == 0 || batteryLimit == 10 || batteryLimit == 20 ||
                            batteryLimit == 30 || batteryLimit == 40 || batteryLimit == 50;
    return knownLimit && std::isfinite(remainingSeconds) && remainingSeconds > 0.0;
}

} // namespace

ClosedLidLease::ClosedLidLease(std::shared_ptr<ClosedLidBackend> backend,
                               std::function<double()> now)
    : backend_(std::move(backend)), now_(std::move(now)) {
    if (!backend_) {
        throw std::invalid_argument("ClosedLidLease needs a backend");
    }
    if (!now_) {
        throw std::invalid_argument("ClosedLidLease needs a clock");
    }
}

void ClosedLidLease::recovery() {
    if (!backend_->hasRecoveryRecord()) {
        return;
    }
    // The record proves that an earlier run switched sleep off; its restoration is ours now.
    expires_.reset();
    ownsOverride_ = true;
    restoreFromSwitchingOn();
}

bool ClosedLidLease::adoptHandedOver() {
    if (!backend_->hasRecoveryRecord() || !backend_->sleepDisabled()) {
        return false;
    }
    ownsOverride_ = true;
    expires_ = now_() + leaseSeconds;
    return true;
}

void ClosedLidLease::release() {
    restore();
}

void ClosedLidLease::renew(bool onlyOnPower, std::int64_t batteryLimit, double remainingSeconds,
                           bool permitted) {
    // A refused renewal ends a held lease: the app asked for something we will not keep up.
    if (!validRequest(batteryLimit, remainingSeconds)) {
        restore();
        throw ClosedLidError(ClosedLidFailure::invalidRequest);
    }
    if (!permitted) {
        restore();
        throw ClosedLidError(ClosedLidFailure::power);
    }
    onlyOnPower_ = onlyOnPower;
    batteryLimit_ = batteryLimit;

    const bool alreadyHeld = ownsOverride_;
    if (!alreadyHeld) {
        // Someone else switched sleep off: never take over a setting we did not make.
        if (backend_->sleepDisabled()) {
            throw ClosedLidError(ClosedLidFailure::conflict);
        }
        // The record goes to disk before sleep goes off, so a crash from here on is undone at
        // the next start.
        backend_->saveRecoveryRecord();
        ownsOverride_ = true;
    }

    try {
        // The record can vanish while the override is held (deleted, or its folder replaced);
        // it must be back before the override is kept up, or a crash would leave sleep off.
        if (alreadyHeld && !backend_->hasRecoveryRecord()) {
            backend_->saveRecoveryRecord();
        }
        arm(remainingSeconds);
    } catch (...) {
        // If giving the override back fails too, that error is the one the caller must act on,
        // so it propagates in place of the arming error.
        restore();
        throw;
    }
}

void ClosedLidLease::check(bool permitted) {
    if (!ownsOverride_) {
        return;
    }
    if (permitted && expires_) {
        // The expiry moment itself already counts as expired; a clock reading that compares
        // false (not a number) ends the lease too.
        if (now_() < *expires_) {
            return;
        }
    }
    restore();
}

void ClosedLidLease::restore() {
    expires_.reset();
    if (!ownsOverride_) {
        return;
    }
    restoreFromSwitchingOn();
}

void ClosedLidLease::restoreFromSwitchingOn() {
    backend_->setSleepDisabled(false);
    if (backend_->sleepDisabled()) {
        throw ClosedLidError(ClosedLidFailure::restoreFailed);
    }
    // Only once sleep is verified back on may the record go: until then a crash must still
    // find it.
    clearRecord();
    ownsOverride_ = false;
}

void ClosedLidLease::clearRecord() {
    try {
        backend_->clearRecoveryRecord();
    } catch (...) {
        // Sleep is verified on, so a record that is already gone has nothing left to protect;
        // anything still at its place keeps the restoration owed.
        const std::exception_ptr error = std::current_exception();
        bool gone = false;
        try {
            gone = !backend_->hasRecoveryRecord();
        } catch (...) {
        }
        if (!gone) {
            std::rethrow_exception(error);
        }
    }
}

void ClosedLidLease::arm(double remainingSeconds) {
    if (!backend_->sleepDisabled()) {
        backend_->setSleepDisabled(true);
        if (!backend_->sleepDisabled()) {
            throw ClosedLidError(ClosedLidFailure::unavailable);
        }
    }
    // The clock is read after the backend calls so that their duration does not eat into the
    // lease.
    expires_ = now_() + std::min(remainingSeconds, leaseSeconds);
}

} // namespace orvanta
