#include "LeaseCommands.h"

#include "CLIError.h"
#include "CommandLineText.h"
#include "ParseDuration.h"

#include <optional>

namespace orvanta {
namespace {

using Words = std::span<const std::string>;

/// None or exactly "--json"; anything else is a bare usage failure.
bool readReportFlag(Words words) {
    if (words.empty())
        return false;
    if (words.size() == 1 && words.front() == "--json")
        return true;
    throw bareUsageFailure();
}

int acquire(Words words, ToolServices& services) {
    if (words.empty())
        throw usageFailure("lease acquire requires --name.\n\n");
    std::optional<std::string> name;
    std::int64_t ttl = 86400;
    while (!words.empty()) {
        const std::string& option = words.front();
        words = words.subspan(1);
        if (option == "--name") {
            if (words.empty() || !isLeaseNameText(words.front()))
                throw usageFailure("--name requires 1 to 80 characters.\n\n");
            name = words.front();
            words = words.subspan(1);
        } else if (option == "--ttl") {
            std::optional<std::int64_t> seconds;
            if (words.empty() || !(seconds = parseDuration(words.front())))
                throw usageFailure("--ttl accepts 60s through 24h.\n\n");
            ttl = *seconds;
            words = words.subspan(1);
        } else {
            throw usageFailure("Unknown option: " + option + "\n\n");
        }
    }
    if (!name)
        throw usageFailure("lease acquire requires --name.\n\n");
    CommandReceipt receipt =
        services.channel.send("lease-acquire", {{"name", *name}, {"ttl", std::to_string(ttl)}});
    services.out.write(receipt.value.value_or(receipt.message) + "\n");
    return 0;
}

int release(Words words, ToolServices& services) {
    if (words.size() != 1)
        throw bareUsageFailure();
    CommandReceipt receipt = services.channel.send("lease-release", {{"id", words.front()}});
    services.out.write(receipt.message + "\n");
    return 0;
}

} // namespace

int runStatusCommand(std::span<const std::string> words, ToolServices& services) {
    services.reports.printStatus(readReportFlag(words));
    return 0;
}

int runLeaseCommand(std::span<const std::string> words, ToolServices& services) {
    if (words.empty())
        throw bareUsageFailure();
    const std::string& action = words.front();
    words = words.subspan(1);
    if (action == "acquire")
        return acquire(words, services);
    if (action == "release")
        return release(words, services);
    if (action == "list") {
        services.reports.printLeases(readReportFlag(words));
        return 0;
    }
    throw usageFailure("Unknown lease action: " + action + "\n\n");
}

} // namespace orvanta
