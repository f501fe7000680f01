#pragma once

#include "AppClock.h"
#include "platform/process/LivenessProbe.h"

#include <cstdint>
#include <memory>

namespace orvanta {

/// What the app's server reads of the machine: its clocks, whether a lease's owner still runs,
/// and its own process identifier, which the status names; the machine's own unless a test
/// hands in others.
struct AppFacilities {
    AppClocks clocks;
    std::shared_ptr<LivenessProbe> liveness = std::make_shared<SystemLivenessProbe>();
    std::int32_t processIdentifier = currentProcessIdentifier();
};

} // namespace orvanta
