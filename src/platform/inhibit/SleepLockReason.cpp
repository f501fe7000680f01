/*
 * Turns the outcome of a failed logind call into text for the user and sorts failures into
 * refusals and lost connections. The bus error's name is tested before the status, so an absent
 * logind is reported as such whatever errno came with it.
 */
#include "SleepLockReason.h"

#include "platform/text/VisibleText.h"

#include <cerrno>

namespace orvanta::sleepLockReason {

std::string forFailedCall(int status, std::string_view errorName, std::string_view errorMessage) {
    // The bus daemon's own answer when nobody owns logind's name and nothing may start it.
    if (errorName == "org.freedesktop.DBus.Error.ServiceUnknown" ||
        errorName == "org.freedesktop.DBus.Error.NameHasNoOwner") {
        return std::string(logindNotRunning);
    }
    if (status == -ETIMEDOUT) {
        return std::string(logindSilent);
    }
    if (meansDisconnected(status)) {
        return std::string(busUnreachable);
    }
    // The message is preferred, then the error's name; text that is empty after both gets a fixed
    // phrase.
    std::string said = oneLine(errorMessage.empty() ? errorName : errorMessage);
    if (said.empty()) {
        said = "no reason given";
    }
    return "logind refused the sleep lock: " + said;
}

bool meansRefused(int status, std::string_view errorName) {
    // The status decides only when no error name came with it.
    return errorName == "org.freedesktop.DBus.Error.AccessDenied" ||
           errorName == "org.freedesktop.DBus.Error.InteractiveAuthorizationRequired" ||
           (errorName.empty() && (status == -EACCES || status == -EPERM));
}

bool meansDisconnected(int status) {
    return status == -ENOTCONN || status == -ECONNRESET || status == -EPIPE || status == -ESHUTDOWN;
}

std::string oneLine(std::string_view text) {
    return spacedText(text);
}

} // namespace orvanta::sleepLockReason
