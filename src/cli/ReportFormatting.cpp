/*
 * Turns the session status and the wake leases into the JSON and the text of the reports. The
 * functions keep no state and take the current time as an argument, so one value of now can serve
 * a whole report. Both forms get their remaining times from remainingSeconds, so they agree on the
 * rounding. The JSON carries names and reasons as they are, while the text passes them through
 * visibleText.
 */
#include "ReportFormatting.h"

#include "platform/base/WallClock.h"
#include "platform/text/VisibleText.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>

namespace orvanta {

std::string iso8601(double date) {
    // 0001-01-01T00:00:00Z and 9999-12-31T23:59:59Z in seconds since the Unix epoch.
    constexpr double earliest = -62135596800.0;
    constexpr double latest = 253402300799.0;
    double unixSeconds = std::floor(date + referenceDateSinceUnixEpoch);
    // The negated test also catches a NaN, for which an ordered comparison is false. Clamping has
    // to come before the cast, since converting a double that does not fit in the integer is
    // undefined.
    if (!(unixSeconds >= earliest)) {
        unixSeconds = earliest;
    } else if (unixSeconds > latest) {
        unixSeconds = latest;
    }

    auto seconds = static_cast<std::int64_t>(unixSeconds);
    std::int64_t days = seconds / 86400;
    std::int64_t secondOfDay = seconds % 86400;
    // Integer division rounds toward zero, so a time before 1970 needs a borrowed day: -1 gives
    // day 0 and second -1, which become day -1 and second 86399, shown as 1969-12-31T23:59:59Z.
    if (secondOfDay < 0) {
        secondOfDay += 86400;
        --days;
    }
    std::chrono::year_month_day day{std::chrono::sys_days{std::chrono::days{days}}};
    // The clamp keeps the year to four digits, so the text takes 20 characters and the closing
    // null.
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(day.year()),
                  static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()),
                  static_cast<int>(secondOfDay / 3600), static_cast<int>(secondOfDay / 60 % 60),
                  static_cast<int>(secondOfDay % 60));
    return text;
}

std::int64_t remainingSeconds(double date, double now) {
    // Rounding up shows 0.2 seconds left as 1, so 0 means that the time is over.
    double remaining = std::ceil(date - now);
    if (!(remaining > 0)) {
        return 0;
    }
    // 2^63 is exactly representable; anything at or above it does not fit.
    if (remaining >= 9223372036854775808.0) {
        return std::numeric_limits<std::int64_t>::max();
    }
    return static_cast<std::int64_t>(remaining);
}

std::string minutesAndSeconds(std::int64_t seconds) {
    // For example, 3725 gives "62m 5s".
    return std::to_string(seconds / 60) + "m " + std::to_string(seconds % 60) + "s";
}

nlohmann::json statusJson(const std::optional<SessionStatus>& status, bool appRunning, double now) {
    nlohmann::json object = nlohmann::json::object();
    object["appRunning"] = appRunning;
    if (!status) {
        return object;
    }
    // A status can be given while the app is not running; these two flags are then reported as
    // false, although the other fields are still shown.
    object["active"] = appRunning && status->active;
    object["preventingSleep"] = appRunning && status->preventingSleep;
    object["automatic"] = status->automatic;
    object["keepDisplayOn"] = status->keepDisplayOn;
    object["profile"] = status->profile;
    object["reasons"] = status->reasons;
    if (status->startedAt) {
        object["startedAt"] = iso8601(*status->startedAt);
    }
    if (status->deadline) {
        object["deadline"] = iso8601(*status->deadline);
        object["remainingSeconds"] = remainingSeconds(*status->deadline, now);
    }
    if (status->pauseReason) {
        object["pauseReason"] = *status->pauseReason;
    }
    return object;
}

std::string sleepWarningLine(const std::optional<std::string>& pauseReason) {
    std::string line = "the machine may still sleep";
    if (pauseReason && !pauseReason->empty()) {
        line += ": " + visibleText(*pauseReason);
    }
    return line;
}

std::string statusLine(const std::optional<SessionStatus>& status, bool appRunning, double now) {
    if (!status || !appRunning) {
        return "Orvanta is not running.";
    }
    if (!status->active) {
        return "Orvanta is running. Normal sleep is allowed.";
    }
    std::string line = "Orvanta is ";
    line += status->preventingSleep ? "keeping this Mac awake" : "active but paused";
    // A deadline outranks the reasons, and the reasons are named only for an automatic session; an
    // active session with neither counts as indefinite. With 725 seconds left the line ends in
    // "for another 12m 5s."
    if (status->deadline) {
        line += " for another " + minutesAndSeconds(remainingSeconds(*status->deadline, now));
    } else if (status->automatic && !status->reasons.empty()) {
        line += " because ";
        for (std::size_t i = 0; i < status->reasons.size(); ++i) {
            if (i > 0) {
                line += ", ";
            }
            line += visibleText(status->reasons[i]);
        }
    } else {
        line += " indefinitely";
    }
    line += ".";
    return line;
}

nlohmann::json leasesJson(const std::vector<WakeLease>& leases, double now) {
    nlohmann::json array = nlohmann::json::array();
    for (const WakeLease& lease : leases) {
        nlohmann::json object = nlohmann::json::object();
        object["id"] = lease.id;
        object["name"] = lease.name;
        object["expiresAt"] = iso8601(lease.expiresAt);
        object["remainingSeconds"] = remainingSeconds(lease.expiresAt, now);
        // The key is left out, rather than set to null, when the lease has no owner process.
        if (lease.ownerProcessIdentifier) {
            object["ownerProcessIdentifier"] = *lease.ownerProcessIdentifier;
        }
        array.push_back(std::move(object));
    }
    return array;
}

std::string leaseLines(const std::vector<WakeLease>& leases, double now) {
    if (leases.empty()) {
        return "No active wake leases.\n";
    }
    std::string text;
    for (const WakeLease& lease : leases) {
        text += visibleText(lease.id) + "  " + visibleText(lease.name) + "  " +
                minutesAndSeconds(remainingSeconds(lease.expiresAt, now)) + "\n";
    }
    return text;
}

} // namespace orvanta
