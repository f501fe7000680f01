#include "BoundedCommand.h"

#include "ClosedLidFailure.h"
#include "CommandRunner.h"
#include "DecodeUtf8.h"

namespace orvanta {

std::string runBoundedCommand(const std::filesystem::path& program,
                              const std::vector<std::string>& arguments,
                              std::chrono::milliseconds timeout) {
    CommandRun run = runCommand(program, arguments, timeout, maximumCommandOutput);
    if (run.ending != CommandRun::Ending::exited || run.code != 0 || run.outputTooLong)
        throw ClosedLidError(ClosedLidFailure::unavailable);
    return decodeUtf8(run.output);
}

} // namespace orvanta
