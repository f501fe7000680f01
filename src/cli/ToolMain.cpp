#include "ToolMain.h"

#include "AppReports.h"
#include "AppRequestChannel.h"
#include "ChildProcess.h"
#include "Dispatcher.h"
#include "OutputSink.h"
#include "PreferencesStore.h"
#include "ProcessLiveness.h"
#include "Uuid.h"
#include "WallClock.h"

#include <unistd.h>

namespace orvanta {

int toolMain(int argc, char** argv) {
    FileDescriptorSink standardOutput(STDOUT_FILENO);
    FileDescriptorSink standardError(STDERR_FILENO);
    return runEntry(
        [&] {
            std::unique_ptr<PreferencesStore> store = userPreferencesStore();
            SystemProcessLauncher launcher;
            SystemWallClock clock;
            SystemLivenessProbe probe;
            std::optional<std::string> firstArgument;
            if (argc > 0 && argv[0] != nullptr)
                firstArgument = argv[0];
            AppRequestChannel channel({launcher, *store, clock, randomUuidString, systemURLOpener(),
                                       std::move(firstArgument)});
            AppReports reports(*store, clock, probe, standardOutput);
            ToolServices services{channel, reports, standardOutput, launcher,
                                  currentProcessIdentifier()};
            std::vector<std::string> arguments;
            for (int i = 1; i < argc; ++i)
                arguments.emplace_back(argv[i]);
            return run(arguments, services);
        },
        standardError);
}

} // namespace orvanta
