#pragma once

#include <stdexcept>

namespace orvanta {

/// A failure of the stand-in, its text ready for "pmset: <text>" on standard error.
class PmsetError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// Where the setting "system-wide sleep is switched off" lives. An interface so that the
/// command can run over either backend and tests can hand in their own.
class SleepSwitch {
public:
    virtual ~SleepSwitch() = default;
    /// Whether sleep is switched off now. Works for any user. Throws PmsetError or
    /// std::system_error when that cannot be told.
    virtual bool sleepDisabled() = 0;
    /// Switches sleep off (true) or back on. Root only; the caller holds the switch lock.
    /// Throws PmsetError or std::system_error when the switch is not wholly made.
    virtual void setSleepDisabled(bool disabled) = 0;
};

} // namespace orvanta
