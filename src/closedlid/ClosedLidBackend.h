#pragma once

namespace orvanta {

/// Every effect the closed-lid lease has on the machine goes through this interface; the
/// helper hands in SystemBackend, tests hand in a recording substitute. Each operation either
/// returns or throws (a ClosedLidError or a platform error, which the lease passes up as is).
class ClosedLidBackend {
public:
    virtual ~ClosedLidBackend() = default;

    /// True exactly when system-wide sleep is switched off now, whoever switched it off.
    virtual bool sleepDisabled() = 0;
    /// Asks the system to switch sleep off (true) or on (false); never trusted without a read.
    virtual void setSleepDisabled(bool disabled) = 0;
    /// False when no record exists, true for a valid record; throws for anything untrusted.
    virtual bool hasRecoveryRecord() = 0;
    /// On return the record is durably on disk.
    virtual void saveRecoveryRecord() = 0;
    /// On return the record is gone; a missing record is an error.
    virtual void clearRecoveryRecord() = 0;
};

} // namespace orvanta
