#pragma once

#include "AppRecords.h"
#include "OutputSink.h"
#include "Reports.h"
#include "platform/base/WallClock.h"
#include "platform/prefs/PreferencesStore.h"
#include "platform/process/LivenessProbe.h"

#include <optional>
#include <string>

namespace orvanta {

/// The reports on what the app has published in its preferences domain. Each report is
/// written in one piece, so a failing JSON writer leaves nothing printed.
class AppReports final : public Reports {
public:
    AppReports(PreferencesStore& store, WallClock& clock, LivenessProbe& probe, OutputSink& out)
        : store_(store), clock_(clock), probe_(probe), out_(out) {}

    void printStatus(bool json) override;
    void printLeases(bool json) override;
    std::optional<std::string> sleepWarning() override;

private:
    /// The published status, when there is one, and whether its app is running.
    std::optional<SessionStatus> status(bool& appRunning);

    PreferencesStore& store_;
    WallClock& clock_;
    LivenessProbe& probe_;
    OutputSink& out_;
};

} // namespace orvanta
