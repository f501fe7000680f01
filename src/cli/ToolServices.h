#pragma once

#include "OutputSink.h"
#include "Reports.h"
#include "RequestChannel.h"
#include "platform/process/ProcessLauncher.h"

#include <cstdint>

namespace orvanta {

/// What the commands act through; tests hand in substitutes for every part.
struct ToolServices {
    RequestChannel& channel;
    Reports& reports;
    /// Standard output.
    OutputSink& out;
    /// Standard error, for warnings; failures travel to the entry point as thrown values.
    OutputSink& err;
    /// Starts the command of `run`.
    ProcessLauncher& launcher;
    /// The tool's own process identifier, the owner of the lease that `run` holds.
    std::int32_t processIdentifier;
};

/// The program that `run` starts, so that the command is looked up on the search path.
inline constexpr const char* commandLookupProgram = "/usr/bin/env";

} // namespace orvanta
