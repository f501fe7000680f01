#pragma once

#include "ClosedLidBackend.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace orvanta {

/// Decides when system-wide sleep is switched off and when it is switched back on.
///
/// States: Free (no override), Held (override with an expiry) and Lapsing (override without an
/// expiry: a restoration is owed). Not safe for concurrent use; the helper calls it from its
/// one serial policy queue only. It starts no timer: time passes for it only when renew() or
/// check() reads the clock.
class ClosedLidLease {
public:
    /// The longest time by which one renewal extends the lease.
    static constexpr double leaseSeconds = 20.0;

    /// `now` is a monotonic clock in seconds; never wall-clock time. No backend call is made.
    ClosedLidLease(std::shared_ptr<ClosedLidBackend> backend, std::function<double()> now);

    /// Gives back an override that an earlier run left behind (a recovery record on disk).
    void recovery();
    /// Takes over the override that the previous run handed over to this one (its recovery
    /// record, with sleep still switched off) as held for leaseSeconds, so that a renewal can
    /// take it up without sleep being switched on in between; true when taken over. Anything
    /// else (no record, or sleep on) is left for recovery() and answers false.
    bool adoptHandedOver();
    /// Gives the override back, if held; on a Free lease only clears the expiry. Once sleep is
    /// verified on, a record that has vanished counts as removed.
    void release();
    /// Clears the expiry without any backend call: a held override becomes Lapsing, owed its
    /// restoration, which the next release() or check() makes unless a renewal takes it up.
    void lapse() { expires_.reset(); }
    /// Takes or extends the override by min(remainingSeconds, leaseSeconds) from the clock. An
    /// override already held first gets its recovery record back if the record has vanished.
    void renew(bool onlyOnPower, std::int64_t batteryLimit, double remainingSeconds,
               bool permitted);
    /// The watchdog step: ends the override when not permitted, lapsing, or expired.
    void check(bool permitted);

    bool ownsOverride() const { return ownsOverride_; }
    bool onlyOnPower() const { return onlyOnPower_; }
    std::int64_t batteryLimit() const { return batteryLimit_; }

private:
    void restore();
    void restoreFromSwitchingOn();
    void clearRecord();
    void arm(double remainingSeconds);

    std::shared_ptr<ClosedLidBackend> backend_;
    std::function<double()> now_;
    std::optional<double> expires_;
    bool ownsOverride_ = false;
    bool onlyOnPower_ = false;
    std::int64_t batteryLimit_ = 20;
};

} // namespace orvanta
