/*
 * Carries out the status and lease commands. Both reports go through services.reports, while
 * acquire and release each send one request through services.channel and print what the receipt
 * holds. The words are checked before a request or report starts, so a bad option leaves no lease
 * behind and prints no partial report.
 */
#include "LeaseCommands.h"

#include "CLIError.h"
#include "LeaseOptions.h"
#include "SleepWarning.h"
#include "protocol/AppRequest.h"

#include <optional>

namespace orvanta {
namespace {

using Words = std::span<const std::string>;

/// None or exactly "--json"; anything else is a bare usage failure.
bool readReportFlag(Words words) {
    if (words.empty()) {
        return false;
    }
    if (words.size() == 1 && words.front() == "--json") {
        return true;
    }
    throw bareUsageFailure();
}

int acquire(Words words, ToolServices& services) {
    if (words.empty()) {
        throw usageFailure("lease acquire requires --name.\n\n");
    }
    LeaseOptions options;
    while (!words.empty()) {
        const std::string& option = words.front();
        words = words.subspan(1);
        applyLeaseOption(option, words, options);
    }
    // Options may come in any order, so whether a name was given is known only after the last
    // word; the time to live keeps its default when --ttl is left out.
    if (!options.name) {
        throw usageFailure("lease acquire requires --name.\n\n");
    }
    CommandReceipt receipt = services.channel.send(
        RequestHost::leaseAcquire,
        {{ItemName::name, *options.name}, {ItemName::ttl, std::to_string(options.ttl)}});
    // The receipt's value is the lease identifier, which release takes; the message stands in when
    // there is none.
    services.out.write(receipt.value.value_or(receipt.message) + "\n");
    // This comes after the identifier and goes to standard error, so standard output stays free of
    // the warning.
    warnWhenNotKeptAwake(services);
    return 0;
}

int release(Words words, ToolServices& services) {
    if (words.size() != 1) {
        throw bareUsageFailure();
    }
    CommandReceipt receipt =
        services.channel.send(RequestHost::leaseRelease, {{ItemName::id, words.front()}});
    services.out.write(receipt.message + "\n");
    return 0;
}

} // namespace

int runStatusCommand(std::span<const std::string> words, ToolServices& services) {
    services.reports.printStatus(readReportFlag(words));
    return 0;
}

int runLeaseCommand(std::span<const std::string> words, ToolServices& services) {
    if (words.empty()) {
        throw bareUsageFailure();
    }
    const std::string& action = words.front();
    words = words.subspan(1);
    if (action == "acquire") {
        return acquire(words, services);
    }
    if (action == "release") {
        return release(words, services);
    }
    if (action == "list") {
        services.reports.printLeases(readReportFlag(words));
        return 0;
    }
    throw usageFailure("Unknown lease action: " + action + "\n\n");
}

} // namespace orvanta
