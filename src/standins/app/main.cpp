#include "AppDocuments.h"
#include "AppInstance.h"
#include "WholeLineOutput.h"
#include "platform/base/SystemError.h"
#include "platform/prefs/PreferencesFile.h"
#include "platform/service/CodeIdentityNote.h"
#include "platform/service/ServiceReadiness.h"
#include "platform/urlhandler/UrlHandlerChannel.h"
#include "protocol/HelperService.h"

#include <asio/io_context.hpp>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <unistd.h>

ORVANTA_CODE_IDENTITY_NOTE(ORVANTA_CLIENT_IDENTIFIER, ORVANTA_SIGNING_TEAM);

namespace {

constexpr const char* usageLine = "usage: orvanta-app\n";

/// Why HOME cannot be used, or nothing when it can. Every path of the app (its socket, its
/// preferences) is under HOME, and a relative one would move with the working folder.
std::optional<std::string> homeProblem() {
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') {
        return "HOME is not set; it must be the absolute path of your home folder.";
    }
    if (*home != '/') {
        return "HOME is a relative path (" + std::string(home) +
               "); it must be the absolute path of your home folder.";
    }
    return std::nullopt;
}

int runApp() {
    // A launcher may have blocked or ignored these; the app's own stop needs them delivered.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGHUP);
    sigaddset(&stops, SIGINT);
    if (sigprocmask(SIG_UNBLOCK, &stops, nullptr) != 0) {
        orvanta::throwSystemError("cannot take stop signals", errno);
    }
    ::signal(SIGPIPE, SIG_IGN);
    const std::filesystem::path socket = orvanta::urlHandlerSocketPath();
    orvanta::AppServer::Paths paths{orvanta::userPreferencesFile(orvanta::bundleIdentifier),
                                    orvanta::ClosedLidConstants::socketPath()};
    // The helper admits no connection from root, so a root instance does not knock.
    if (::geteuid() == 0) {
        paths.helperSocket.clear();
    }
    asio::io_context context;
    orvanta::AppInstance app(context, socket, paths,
                             [](asio::io_context& loop, std::function<void()> changed) {
                                 return orvanta::makeSystemSleepInhibitor(loop, std::move(changed));
                             });
    std::cerr << "orvanta-app: listening on " << socket.string() << std::endl;
    // The socket takes connections now, so a service manager that waits for readiness (the
    // opener's `systemctl --user start`, say) may go on; without a manager this does nothing.
    orvanta::notifyServiceReady();
    return app.run();
}

} // namespace

int main(int argc, char** argv) {
    // Apps started side by side may share one log; each line goes out whole.
    const orvanta::WholeLineOutput lines(std::cerr, STDERR_FILENO);
    if (argc == 2 && (std::string_view(argv[1]) == "-h" || std::string_view(argv[1]) == "--help")) {
        std::cout << usageLine;
        return 0;
    }
    if (argc != 1) {
        std::cerr << usageLine;
        return 1;
    }
    if (const auto problem = homeProblem()) {
        std::cerr << "orvanta-app: " << *problem << std::endl;
        return 1;
    }
    try {
        return runApp();
    } catch (const std::exception& error) {
        std::cerr << "orvanta-app: " << error.what() << std::endl;
        return 1;
    }
}
