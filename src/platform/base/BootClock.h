#pragma once

namespace orvanta {

/// Seconds since boot on a clock that never jumps with wall-clock changes and that counts a
/// suspend as time passed (CLOCK_BOOTTIME): what a duration that people set (a session of 30
/// minutes, a lease for an hour) is measured on. An interface so that tests can move it by hand.
class BootClock {
public:
    virtual ~BootClock() = default;
    virtual double now() = 0;
};

class SystemBootClock final : public BootClock {
public:
    double now() override;
};

} // namespace orvanta
