#pragma once

namespace orvanta {

/// Seconds between 1970-01-01T00:00:00Z and 2001-01-01T00:00:00Z, the reference date from
/// which the app's published dates are counted.
inline constexpr double referenceDateSinceUnixEpoch = 978307200.0;

/// Wall-clock time and sleeping. An interface so that tests can run deadlines without waiting.
class WallClock {
public:
    virtual ~WallClock() = default;
    /// The current time in seconds since 2001-01-01T00:00:00Z, fractions included.
    virtual double now() = 0;
    virtual void sleep(double seconds) = 0;
};

/// The machine's real-time clock.
class SystemWallClock final : public WallClock {
public:
    double now() override;
    void sleep(double seconds) override;
};

} // namespace orvanta
