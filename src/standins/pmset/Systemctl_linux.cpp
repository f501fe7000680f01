/*
 * Runs systemctl through runCommand within the time left until the deadline and sorts the
 * outcomes. A failed start, a timeout, a signal or too much output becomes a PmsetError that
 * quotes the command; a run that exits is returned with its status, even a nonzero one, for the
 * caller to judge.
 */
#include "CommandRunner.h"
#include "SleepSwitch.h"
#include "Systemctl.h"

#include <system_error>

namespace orvanta {
namespace {

// systemctl prints a line a unit at most, for a handful of units.
constexpr std::size_t outputLimit = 65536;

// Builds text for error messages only, such as "systemctl is-enabled sleep.target"; arguments are
// not quoted, so it is no shell command.
std::string commandLine(const std::filesystem::path& program,
                        const std::vector<std::string>& arguments) {
    std::string text = program.filename().string();
    for (const auto& argument : arguments)
        text += " " + argument;
    return text;
}

} // namespace

SpawnedSystemctl::SpawnedSystemctl(std::filesystem::path program,
                                   std::chrono::steady_clock::time_point deadline)
    : program_(std::move(program)), deadline_(deadline) {}

SystemctlResult SpawnedSystemctl::run(const std::vector<std::string>& arguments) {
    const std::string typed = commandLine(program_, arguments);
    // Rounding up turns 0.2 ms left into 1 ms, so zero or less means the deadline has been
    // reached.
    auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
    if (left.count() <= 0)
        throw PmsetError(typed + ": no time left to run it");
    CommandRun run;
    try {
        run = runCommand(program_, arguments, left, outputLimit, ChildErrors::inherited);
    } catch (const std::system_error& error) {
        throw PmsetError(typed + ": " + error.what());
    }
    switch (run.ending) {
    case CommandRun::Ending::timedOut:
        throw PmsetError(typed + ": did not finish in time");
    case CommandRun::Ending::signaled:
        throw PmsetError(typed + ": ended by signal " + std::to_string(run.code));
    case CommandRun::Ending::exited:
        break;
    }
    if (run.outputTooLong)
        throw PmsetError(typed + ": printed more than expected");
    return {run.code, std::move(run.output)};
}

} // namespace orvanta
