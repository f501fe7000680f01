#pragma once

#include <cstdint>

namespace orvanta {

/// Tells whether a process exists. An interface so that tests can hand in a substitute.
class LivenessProbe {
public:
    virtual ~LivenessProbe() = default;
    virtual bool exists(std::int32_t processIdentifier) = 0;
};

/// Signal 0 to the identifier: the process exists when that succeeds or fails with EPERM
/// (it belongs to another user). The identifier is used as given, 0 and negative ones included.
class SystemLivenessProbe final : public LivenessProbe {
public:
    bool exists(std::int32_t processIdentifier) override;
};

/// The process identifier of the running program.
std::int32_t currentProcessIdentifier();

} // namespace orvanta
