/*
 * Carries one request to the app and waits for its answer. The request goes out as a URL through
 * the opener; the answer comes back through the preferences domain, matched by the request's
 * identifier. Every failure leaves send() as a CLIError, so a returned receipt is a successful
 * one.
 */
#include "AppRequestChannel.h"

#include "AppPreferences.h"
#include "CLIError.h"
#include "RequestUrl.h"
#include "platform/base/ExecutableLocation.h"

namespace orvanta {

CommandReceipt AppRequestChannel::send(const std::string& host,
                                       const std::vector<QueryItem>& query) {
    std::string requestIdentifier = setup_.makeRequestIdentifier();
    std::optional<std::string> url = requestUrl(host, requestIdentifier, query);
    if (!url) {
        throw CLIError::launchFailed();
    }

    std::vector<std::string> arguments{"-g"};
    // With a bundle found, the arguments become -g -a <bundle> <url>; without one, the opener is
    // left to choose the app for the URL.
    if (std::optional<std::filesystem::path> bundle = appURL(setup_.firstArgument)) {
        arguments.push_back("-a");
        arguments.push_back(bundle->string());
    }
    arguments.push_back(*url);

    ChildTermination opened = setup_.launcher.run(setup_.findOpener(), arguments);
    if (opened.signaled || opened.status != 0) {
        throw CLIError::launchFailed();
    }

    double deadline = setup_.clock.now() + answerDeadline;
    std::optional<CommandReceipt> receipt;
    // The app writes its receipt before the opener returns, so the first read comes at once.
    while (!(receipt = matchingReceipt(requestIdentifier))) {
        // The deadline is checked between the pause and the next read, so no read starts once it
        // has passed.
        setup_.clock.sleep(pollPause);
        if (!(setup_.clock.now() < deadline)) {
            throw CLIError::timeout();
        }
    }
    if (setup_.receiptRead) {
        setup_.receiptRead(requestIdentifier);
    }
    if (!receipt->success) {
        throw CLIError::commandFailed(receipt->message);
    }
    return std::move(*receipt);
}

std::optional<CommandReceipt>
AppRequestChannel::matchingReceipt(const std::string& requestIdentifier) {
    std::optional<std::string> bytes = preferenceData(setup_.store, receiptKey);
    if (!bytes) {
        return std::nullopt;
    }
    std::optional<CommandReceipt> receipt = decodeCommandReceipt(*bytes);
    // The key may still hold the receipt of another request; that counts as no answer yet, and
    // polling goes on.
    if (!receipt || receipt->requestID != requestIdentifier) {
        return std::nullopt;
    }
    return receipt;
}

std::string systemUrlOpener() {
#ifdef __APPLE__
    return "/usr/bin/open";
#else
    return libexecProgram("open").string();
#endif
}

} // namespace orvanta
