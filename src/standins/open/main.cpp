// Stands in for the system URL opener: hands an orvanta:// URL to the running app over its
// URL handler socket, starting the app first when none listens, and returns once the URL is
// the app's.

#include "AppDelivery.h"
#include "AppLaunch.h"
#include "OpenFailure.h"
#include "platform/prefs/PreferencesFile.h"
#include "platform/urlhandler/UrlHandlerChannel.h"

#include <csignal>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

constexpr std::string_view usageLine = "usage: open -g [-a BUNDLE] URL\n";

/// The URL of `open -g [-a BUNDLE] URL`, options in any order, each once; none otherwise.
std::optional<std::string> urlArgument(const std::vector<std::string_view>& words) {
    bool background = false;
    bool application = false;
    std::size_t index = 0;
    while (index < words.size() && words[index].starts_with("-")) {
        if (words[index] == "-g" && !background) {
            background = true;
            ++index;
        } else if (words[index] == "-a" && !application && index + 1 < words.size() &&
                   !words[index + 1].empty()) {
            application = true;
            index += 2;
        } else {
            return std::nullopt;
        }
    }
    if (!background || index + 1 != words.size()) {
        return std::nullopt;
    }
    return std::string(words[index]);
}

void open(const std::string& url) {
    std::string frame;
    try {
        frame = orvanta::urlFrame(url);
    } catch (const std::length_error&) {
        throw orvanta::OpenFailure("the URL is too long.");
    }
    const auto locations = orvanta::appLocations(orvanta::userHomeDirectory());
    orvanta::FileDescriptor connection = orvanta::connectToApp(locations.socket);
    if (connection.get() < 0) {
        connection = orvanta::launchApp(locations);
    }
    orvanta::handOver(std::move(connection), frame);
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string_view> words(argv + (argc > 0 ? 1 : 0), argv + argc);
    const auto url = urlArgument(words);
    if (!url) {
        std::cerr << usageLine;
        return 1;
    }
    // An app that closes the connection early must not end the opener before it says so.
    ::signal(SIGPIPE, SIG_IGN);
    try {
        open(*url);
        return 0;
    } catch (const std::exception& error) {
        // One write, so that the line is not split among those of openers beside it.
        std::cerr << "open: " + std::string(error.what()) + "\n";
        return 1;
    }
}
