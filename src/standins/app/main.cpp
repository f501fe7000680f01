#include "AppDocuments.h"
#include "AppServer.h"
#include "CodeIdentityNote.h"
#include "PreferencesFile.h"
#include "UrlHandlerChannel.h"

#include <csignal>
#include <cstring>
#include <iostream>
#include <string_view>
#include <sys/signalfd.h>
#include <system_error>
#include <unistd.h>

ORVANTA_CODE_IDENTITY_NOTE("com.kestrova.orvanta", "KESTROVA42");

namespace {

constexpr const char* usageLine = "usage: orvanta-app\n";

int runApp() {
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    if (sigprocmask(SIG_BLOCK, &stops, nullptr) != 0) {
        throw std::system_error(errno, std::generic_category(), "cannot block stop signals");
    }
    ::signal(SIGPIPE, SIG_IGN);
    const int signals = ::signalfd(-1, &stops, SFD_CLOEXEC);
    if (signals < 0) {
        throw std::system_error(errno, std::generic_category(), "cannot watch stop signals");
    }
    orvanta::AppServer::Paths paths{orvanta::urlHandlerSocketPath(),
                                    orvanta::userPreferencesFile(orvanta::appDomain),
                                    orvanta::ClosedLidClient::defaultSocketPath};
    // The helper admits no connection from root, so a root instance does not knock.
    if (::geteuid() == 0) {
        paths.helperSocket.clear();
    }
    orvanta::AppServer server(paths);
    std::cerr << "orvanta-app: listening on " << paths.socket.string() << std::endl;
    server.run(signals);
    ::close(signals);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::string_view(argv[1]) == "-h" || std::string_view(argv[1]) == "--help")) {
        std::cout << usageLine;
        return 0;
    }
    if (argc != 1) {
        std::cerr << usageLine;
        return 1;
    }
    try {
        return runApp();
    } catch (const std::exception& error) {
        std::cerr << "orvanta-app: " << error.what() << std::endl;
        return 1;
    }
}
