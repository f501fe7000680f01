/*
 * Holds a lease around a child process. readArguments splits the words at the separator, the lease
 * is acquired through services.channel, the launcher runs the command, and a release is sent
 * whether the launcher returned or threw. The command starts only once a lease identifier is at
 * hand, since the release needs it.
 */
#include "RunCommand.h"

#include "CLIError.h"
#include "CommandLineText.h"
#include "LeaseOptions.h"
#include "SleepWarning.h"
#include "protocol/AppRequest.h"

namespace orvanta {
namespace {

using Words = std::span<const std::string>;

struct RunRequest {
    std::string name;
    std::int64_t ttl = 0;
    std::vector<std::string> command;
};

RunRequest readArguments(Words words) {
    const char* missingSeparator = "run requires -- before the command.\n\n";
    if (words.empty()) {
        throw usageFailure(missingSeparator);
    }
    RunRequest request;
    LeaseOptions options;
    // Calling front needs a nonempty view: the test above covers the first pass, and the one at
    // the end of the body covers the next. Options stop at the separator, so a later "--" belongs
    // to the command.
    while (words.front() != "--") {
        const std::string& option = words.front();
        words = words.subspan(1);
        applyLeaseOption(option, words, options);
        if (words.empty()) {
            throw usageFailure(missingSeparator);
        }
    }
    words = words.subspan(1);
    if (words.empty()) {
        throw usageFailure("run requires a command.\n\n");
    }
    request.command.assign(words.begin(), words.end());
    request.ttl = options.ttl;
    request.name = options.name ? *options.name : derivedLeaseName(request.command.front());
    return request;
}

void releaseQuietly(ToolServices& services, const std::string& leaseIdentifier) {
    try {
        services.channel.send(RequestHost::leaseRelease, {{ItemName::id, leaseIdentifier}});
    } catch (const std::exception&) {
        // The command's own status is what the caller needs; the app ends a forgotten lease
        // when its time to live runs out.
    }
}

} // namespace

// Trimming stops at one character, so "/" and "//" both give "/", while "/opt/tool/" gives "tool".
std::string derivedLeaseName(const std::string& command) {
    std::string path = command;
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    if (path == "/") {
        return path;
    }
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

int runSupervisedCommand(std::span<const std::string> words, ToolServices& services) {
    RunRequest request = readArguments(words);
    // The process identifier sent is the tool's own; the command has not been started yet.
    CommandReceipt receipt = services.channel.send(
        RequestHost::leaseAcquire, {{ItemName::name, request.name},
                                    {ItemName::ttl, std::to_string(request.ttl)},
                                    {ItemName::pid, std::to_string(services.processIdentifier)}});
    if (!receipt.value) {
        throw CLIError::commandFailed("Orvanta returned no lease identifier.");
    }
    const std::string& leaseIdentifier = *receipt.value;
    warnWhenNotKeptAwake(services);

    ChildTermination termination;
    try {
        termination = services.launcher.run(commandLookupProgram, request.command);
    } catch (...) {
        // No std::exception leaves releaseQuietly, so a failed release does not replace the launch
        // failure that is passed on.
        releaseQuietly(services, leaseIdentifier);
        throw;
    }
    releaseQuietly(services, leaseIdentifier);
    // A command ended by signal 15 gives 143.
    return termination.signaled ? 128 + termination.signal : termination.status;
}

} // namespace orvanta
