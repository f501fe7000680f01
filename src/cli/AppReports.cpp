/*
 * Builds each report from the preferences domain, the clock and the liveness probe, and either
 * writes it to the sink or, for the sleep warning, returns it.
 */
#include "AppReports.h"

#include "AppPreferences.h"
#include "ReportFormatting.h"

namespace orvanta {

std::optional<SessionStatus> AppReports::status(bool& appRunning) {
    std::optional<std::string> bytes = preferenceData(store_, statusKey);
    std::optional<SessionStatus> status = bytes ? decodeSessionStatus(*bytes) : std::nullopt;
    // A published status can outlast its app, so the process must still exist. The decoder lets
    // zero and negative identifiers through; the test for > 0 keeps them from the probe.
    appRunning =
        status && status->processIdentifier > 0 && probe_.exists(status->processIdentifier);
    return status;
}

void AppReports::printStatus(bool json) {
    bool appRunning = false;
    std::optional<SessionStatus> status = this->status(appRunning);
    double now = clock_.now();
    if (json) {
        out_.write(statusJson(status, appRunning, now).dump(2) + "\n");
    } else {
        out_.write(statusLine(status, appRunning, now) + "\n");
    }
}

std::optional<std::string> AppReports::sleepWarning() {
    bool appRunning = false;
    const std::optional<SessionStatus> status = this->status(appRunning);
    // appRunning is true only when a status was decoded, so it must be tested before the
    // dereferences.
    if (!appRunning || !status->active || status->preventingSleep) {
        return std::nullopt;
    }
    return sleepWarningLine(status->pauseReason);
}

void AppReports::printLeases(bool json) {
    std::vector<WakeLease> leases = wakeLeases(store_, clock_, probe_);
    double now = clock_.now();
    if (json) {
        out_.write(leasesJson(leases, now).dump(2) + "\n");
    } else {
        out_.write(leaseLines(leases, now));
    }
}

} // namespace orvanta
