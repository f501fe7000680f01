#pragma once

#include "closedlid/ClosedLidBackend.h"

#include <cstddef>
#include <exception>
#include <functional>
#include <string>
#include <vector>

namespace orvanta::test {

/// A thrown value of no standard type, so tests can see that the lease passes a backend's own
/// errors up without translating or copying them.
struct BackendFault {
    int id;
};

/// A machine in miniature behind the backend interface: a sleep setting and a recovery record.
/// Every call is recorded by name (with its argument) before it takes effect, and any call can
/// be made to fail or the setting made to ignore a switch.
class RecordingBackend : public ClosedLidBackend {
public:
    bool sleepDisabled() override;
    void setSleepDisabled(bool disabled) override;
    bool hasRecoveryRecord() override;
    void saveRecoveryRecord() override;
    void clearRecoveryRecord() override;

    /// Makes the (skip+1)-th call named `call` from now on throw `error` instead of acting.
    void failNext(std::string call, std::exception_ptr error, int skip = 0);

    std::vector<std::string> calls;
    bool sleepOff = false;
    bool record = false;
    /// setSleepDisabled(true) is accepted but sleep stays on.
    bool ignoreSwitchOff = false;
    /// setSleepDisabled(false) is accepted but sleep stays off.
    bool ignoreSwitchOn = false;
    /// Runs at every call, after it is recorded: lets a test make calls take time.
    std::function<void()> onCall;

private:
    struct Failure {
        std::string call;
        /// Counted among the entries of `calls` with that name.
        std::ptrdiff_t occurrence;
        std::exception_ptr error;
    };

    void enter(std::string call);

    std::vector<Failure> failures_;
};

} // namespace orvanta::test
