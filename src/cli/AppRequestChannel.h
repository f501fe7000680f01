#pragma once

#include "RequestChannel.h"
#include "platform/base/WallClock.h"
#include "platform/prefs/PreferencesStore.h"
#include "platform/process/ProcessLauncher.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orvanta {

/// Sends a request by opening an orvanta:// URL with the system URL opener, then polls the
/// app's domain for the receipt that carries the request's identifier: at once, and after
/// every pause of 0.05 s until 5.0 s after the opener has exited. Once it has the receipt it
/// says so to the app, before it looks at what the receipt says.
class AppRequestChannel final : public RequestChannel {
public:
    struct Setup {
        ProcessLauncher& launcher;
        PreferencesStore& store;
        WallClock& clock;
        /// Makes a fresh request identifier (upper-case UUID text) for each request.
        std::function<std::string()> makeRequestIdentifier;
        /// Finds the URL opener's executable. Asked only when a request is sent, so that the
        /// commands that send none do not depend on what finding it needs (/proc here).
        std::function<std::string()> findOpener;
        /// The path the tool was started by, from which appURL() finds the enclosing bundle.
        std::optional<std::string> firstArgument;
        /// Tells the app that the receipt of a request (its identifier) has been read, so that
        /// the app stops keeping it in place for this tool and knows that its answer arrived.
        /// Empty where the platform's app needs no word (macOS).
        std::function<void(const std::string&)> receiptRead = {};
    };

    static constexpr double answerDeadline = 5.0;
    static constexpr double pollPause = 0.05;

    explicit AppRequestChannel(Setup setup) : setup_(std::move(setup)) {}

    CommandReceipt send(const std::string& host, const std::vector<QueryItem>& query) override;

private:
    std::optional<CommandReceipt> matchingReceipt(const std::string& requestIdentifier);

    Setup setup_;
};

/// The URL opener of the platform: /usr/bin/open on macOS, our stand-in beside the tool here.
std::string systemUrlOpener();

} // namespace orvanta
