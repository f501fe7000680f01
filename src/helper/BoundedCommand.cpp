/*
 * Runs a program under limits on time and output and turns an unusable run into one thrown
 * failure, optionally under a file lock that the child inherits.
 */
#include "BoundedCommand.h"

#include "closedlid/ClosedLidFailure.h"
#include "platform/files/ExclusiveFileLock.h"
#include "platform/process/CommandRunner.h"
#include "platform/text/DecodeUtf8.h"

namespace orvanta {

std::string runBoundedCommand(const std::filesystem::path& program,
                              const std::vector<std::string>& arguments,
                              std::chrono::milliseconds timeout, int inherited) {
    CommandRun run = runCommand(program, arguments, timeout, maximumCommandOutput,
                                ChildErrors::discarded, inherited);
    // Exit status 0 alone is not enough: too much output fails as well, so a caller never parses a
    // listing that may be incomplete.
    if (run.ending != CommandRun::Ending::exited || run.code != 0 || run.outputTooLong) {
        throw ClosedLidError(ClosedLidFailure::unavailable);
    }
    return decodeUtf8(run.output);
}

std::string runLockedCommand(const std::filesystem::path& program,
                             const std::vector<std::string>& arguments,
                             const std::filesystem::path& lock, std::chrono::milliseconds timeout) {
    auto held = ExclusiveFileLock::acquire(lock, powerCommandLockWait);
    if (!held) {
        throw ClosedLidError(ClosedLidFailure::unavailable);
    }
    // The descriptor belongs to held, which stays in scope until the command has returned or
    // thrown.
    return runBoundedCommand(program, arguments, timeout, held->descriptor());
}

} // namespace orvanta
