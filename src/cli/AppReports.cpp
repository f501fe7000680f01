#include "AppReports.h"

#include "AppPreferences.h"
#include "ReportFormatting.h"

namespace orvanta {

void AppReports::printStatus(bool json) {
    std::optional<std::string> bytes = preferenceData(store_, statusKey);
    std::optional<SessionStatus> status = bytes ? decodeSessionStatus(*bytes) : std::nullopt;
    bool appRunning =
        status && status->processIdentifier > 0 && probe_.exists(status->processIdentifier);
    double now = clock_.now();
    if (json) {
        out_.write(statusJson(status, appRunning, now).dump(2) + "\n");
    } else {
        out_.write(statusLine(status, appRunning, now) + "\n");
    }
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
