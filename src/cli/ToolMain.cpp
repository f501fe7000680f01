#include "ToolMain.h"

#include "AppReports.h"
#include "AppRequestChannel.h"
#include "Dispatcher.h"
#include "OutputSink.h"
#include "platform/base/SystemError.h"
#include "platform/base/Uuid.h"
#include "platform/base/WallClock.h"
#include "platform/prefs/PreferencesStore.h"
#include "platform/process/LivenessProbe.h"
#include "platform/process/ProcessLauncher.h"
#include "platform/urlhandler/ReceiptReadNotice.h"
#include "platform/urlhandler/UrlHandlerChannel.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <system_error>
#include <unistd.h>

namespace orvanta {
namespace {

using namespace std::chrono_literals;

// The app notes the word at once on its loop; this only bounds a loop that is stuck.
constexpr auto receiptReadNoticeLimit = 1000ms;

/// Some supervisors start programs with SIGCHLD ignored, which survives exec. The kernel then
/// reaps the tool's children itself, so no wait could learn how the opener or the command of
/// `run` ended. The default disposition is no handler: it only lets children be waited for.
void restoreDefaultChildSignal() {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    if (sigaction(SIGCHLD, &action, nullptr) != 0) {
        throwSystemError("sigaction SIGCHLD", errno);
    }
}

/// The app keeps a receipt in place for its requester until told that it was read, and drops
/// a lease that a request made if its requester ends without having read the receipt.
void tellAppReceiptRead(const std::string& requestIdentifier) {
#ifndef __APPLE__
    try {
        tellReceiptRead(urlHandlerSocketPath(), requestIdentifier, receiptReadNoticeLimit);
    } catch (const std::exception&) {
        // No home folder, so no app socket: there is no one to tell.
    }
#else
    (void)requestIdentifier;
#endif
}

} // namespace

int toolMain(int argc, char** argv) {
    FileDescriptorSink standardOutput(STDOUT_FILENO);
    FileDescriptorSink standardError(STDERR_FILENO);
    return runEntry(
        [&] {
            restoreDefaultChildSignal();
            std::unique_ptr<PreferencesStore> store = userPreferencesStore();
            SystemProcessLauncher launcher;
            SystemWallClock clock;
            SystemLivenessProbe probe;
            std::optional<std::string> firstArgument;
            if (argc > 0 && argv[0] != nullptr) {
                firstArgument = argv[0];
            }
            AppRequestChannel channel({launcher, *store, clock, randomUuidString, systemUrlOpener,
                                       std::move(firstArgument), tellAppReceiptRead});
            AppReports reports(*store, clock, probe, standardOutput);
            ToolServices services{channel,       reports,  standardOutput,
                                  standardError, launcher, currentProcessIdentifier()};
            std::vector<std::string> arguments;
            for (int i = 1; i < argc; ++i) {
                arguments.emplace_back(argv[i]);
            }
            return run(arguments, services);
        },
        standardError);
}

} // namespace orvanta
