/*
 * Turns a command line into one command and its outcome into an exit status. run picks the command
 * by the first word and hands on the rest as a view into the argument vector, so the vector has to
 * outlive the call. The commands carried out here check their words first, then send one request
 * through services.channel and print the receipt's message; status, lease and run go to their own
 * handlers. A failure is thrown rather than returned, and runEntry, wrapped around the whole,
 * turns it into a line on standard error and a status.
 */
#include "Dispatcher.h"

#include "CLIError.h"
#include "CommandLineText.h"
#include "LeaseCommands.h"
#include "RunCommand.h"
#include "Usage.h"
#include "platform/text/DecimalInteger.h"
#include "protocol/AppContract.h"
#include "protocol/AppRequest.h"

#include <algorithm>
#include <array>
#include <optional>
#include <span>

namespace orvanta {
namespace {

using Words = std::span<const std::string>;

void printMessage(ToolServices& services, const CommandReceipt& receipt) {
    services.out.write(receipt.message + "\n");
}

// Also false for a word that parseDecimalInteger finds no number in, so callers need no parse
// check of their own.
bool isMinutesInRange(const std::string& word) {
    std::optional<std::int64_t> value = parseDecimalInteger(word);
    return value && *value >= 1 && *value <= maximumSessionMinutes;
}

int start(Words words, ToolServices& services) {
    // Zero stands for a session without a time limit, and is also what is sent when neither
    // --minutes nor --indefinite is given.
    std::string minutes = "0";
    std::optional<std::string> profile;
    std::optional<std::string> display;
    while (!words.empty()) {
        const std::string& option = words.front();
        words = words.subspan(1);
        if (option == "--minutes") {
            if (words.empty() || !isMinutesInRange(words.front())) {
                throw usageFailure("--minutes must be between 1 and 1440.\n\n");
            }
            minutes = words.front();
            words = words.subspan(1);
        } else if (option == "--indefinite") {
            // The later of the two options wins: --minutes 30 --indefinite sends 0, the other
            // order sends 30.
            minutes = "0";
        } else if (option == "--profile") {
            if (words.empty() ||
                std::find(profiles.begin(), profiles.end(), words.front()) == profiles.end()) {
                throw usageFailure("Unknown profile.\n\n");
            }
            profile = words.front();
            words = words.subspan(1);
        } else if (option == "--display") {
            if (words.empty() || (words.front() != "on" && words.front() != "off")) {
                throw usageFailure("--display must be on or off.\n\n");
            }
            display = words.front();
            words = words.subspan(1);
        } else {
            throw usageFailure("Unknown option: " + option + "\n\n");
        }
    }
    // The minutes item is part of each start request, while profile and display are left out
    // unless the user gave them.
    std::vector<QueryItem> query{{ItemName::minutes, minutes}};
    if (profile) {
        query.push_back({ItemName::profile, *profile});
    }
    if (display) {
        query.push_back({ItemName::display, *display});
    }
    printMessage(services, services.channel.send(RequestHost::start, query));
    return 0;
}

int sendAlone(const std::string& host, Words words, ToolServices& services) {
    if (!words.empty()) {
        throw bareUsageFailure();
    }
    printMessage(services, services.channel.send(host, {}));
    return 0;
}

int extend(Words words, ToolServices& services) {
    if (words.size() != 1 || !isMinutesInRange(words.front())) {
        throw usageFailure("extend requires a value between 1 and 1440 minutes.\n\n");
    }
    // The isMinutesInRange test above has already parsed this word, so the optional holds a value
    // here.
    std::string minutes = std::to_string(*parseDecimalInteger(words.front()));
    printMessage(services,
                 services.channel.send(RequestHost::extend, {{ItemName::minutes, minutes}}));
    return 0;
}

} // namespace

int run(const std::vector<std::string>& arguments, ToolServices& services) {
    if (arguments.empty()) {
        throw bareUsageFailure();
    }
    const std::string& command = arguments.front();
    Words words = Words(arguments).subspan(1);
    if (command == "start") {
        return start(words, services);
    }
    if (command == "stop") {
        return sendAlone(RequestHost::stop, words, services);
    }
    if (command == "toggle") {
        return sendAlone(RequestHost::toggle, words, services);
    }
    if (command == "extend") {
        return extend(words, services);
    }
    if (command == "status") {
        return runStatusCommand(words, services);
    }
    if (command == "lease") {
        return runLeaseCommand(words, services);
    }
    if (command == "run") {
        return runSupervisedCommand(words, services);
    }
    if (command == "open") {
        return sendAlone(RequestHost::show, words, services);
    }
    if (command == "help" || command == "--help" || command == "-h") {
        services.out.write(std::string(usage) + "\n");
        return 0;
    }
    throw usageFailure("Unknown command: " + command + "\n\n");
}

int runEntry(const std::function<int()>& body, OutputSink& standardError) {
    std::string description;
    int status = 1;
    // CLIError derives from std::exception, so its handler has to come first; otherwise a usage
    // failure would end with status 1. The text is copied because the exception object may be gone
    // once its handler ends.
    try {
        return body();
    } catch (const CLIError& error) {
        description = error.description();
        status = 2;
    } catch (const std::exception& error) {
        description = error.what();
    } catch (...) {
        description = "unexpected failure";
    }
    try {
        standardError.write("orvantactl: " + description + "\n");
    } catch (...) {
        // Nothing else is left to report a failing standard error on.
    }
    return status;
}

} // namespace orvanta
