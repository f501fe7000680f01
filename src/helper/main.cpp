/*
 * Refuses to start unless the real user is root, then builds the daemon over its backend, reports
 * readiness and exits with what run() returns.
 */
#include "HelperDaemon.h"
#include "SystemBackend.h"
#include "platform/service/ServiceReadiness.h"

#include <cstdio>
#include <unistd.h>

int main() {
    using namespace orvanta;
    if (getuid() != 0) {
        std::fputs("Orvanta closed-lid helper must run through launchd.\n", stderr);
        return 1;
    }
    std::unique_ptr<HelperDaemon> daemon;
    try {
        // The backend checks the recovery directory here and may throw, so a failure exits before
        // readiness is reported.
        daemon = std::make_unique<HelperDaemon>(std::make_shared<SystemBackend>(
            SystemBackend::recoveryDirectory(), 0, SystemBackend::PowerCommandRunner(), helperLog));
    } catch (...) {
        std::fputs("Orvanta closed-lid helper initialization failed.\n", stderr);
        return 1;
    }
    // The socket is served from here on.
    notifyServiceReady();
    return daemon->run();
}
