#pragma once

#include "AppState.h"
#include "platform/base/BootClock.h"
#include "platform/base/WallClock.h"

#include <memory>
#include <optional>
#include <vector>

namespace orvanta {

/// The clocks the app reads; the machine's own unless a test hands in others.
struct AppClocks {
    std::shared_ptr<WallClock> wall = std::make_shared<SystemWallClock>();
    std::shared_ptr<BootClock> boot = std::make_shared<SystemBootClock>();
};

/// The app's time. Its durations (a session's deadline, a lease's expiry) count on the boot
/// clock, so that setting the wall clock neither ends a session early nor stretches it; the
/// wall clock only dates what is published. A published date is a time on the boot clock
/// shifted by the difference between the two clocks, which is taken again whenever the wall
/// clock has moved against the boot clock: a clock set back a day moves the dates a day back
/// and leaves the remaining times as they were.
class AppClock {
public:
    /// A move of the wall clock this small is not followed: reading two clocks one after the
    /// other, and the wall clock's slow correction, differ by far less, and the published dates
    /// then stay as they are from one publication to the next.
    static constexpr double followedMove = 1.0;

    explicit AppClock(AppClocks clocks);

    /// Now, on the boot clock.
    BootSeconds now() const;
    /// Takes the difference between the clocks again when the wall clock has moved by more
    /// than followedMove against the boot clock since it was last taken; by how many seconds
    /// it moved (positive: forward), or nothing.
    std::optional<double> followWallClock();
    /// `time` on the boot clock as a date by the wall clock (seconds since 2001-01-01).
    ReferenceSeconds date(BootSeconds time) const;
    /// The same with every time of `session` or of `leases` dated.
    SessionView dated(SessionView session) const;
    std::vector<HeldLease> dated(std::vector<HeldLease> leases) const;

private:
    double wallMinusBoot() const;

    AppClocks clocks_;
    double wallMinusBoot_;
};

} // namespace orvanta
