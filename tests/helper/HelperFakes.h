/*
 * Replaces the helper's two outside partners with in-memory versions, so a test can drive it
 * without touching the machine's sleep setting. The backend notes a call before it acts or throws,
 * so its list shows failed attempts as well as successful ones, and a test can change its public
 * flags between calls to start or end a failure. The connection just stores what it is given; the
 * test itself invokes the stored handlers and the exported object.
 */
#pragma once

#include "closedlid/ClosedLidBackend.h"
#include "helper/transport/ServiceConnection.h"

#include <string>
#include <system_error>
#include <vector>

namespace orvanta::test {

/// A backend that keeps the sleep setting and the record in memory and records every call.
class FakeBackend : public ClosedLidBackend {
public:
    bool sleepOff = false;
    bool record = false;
    /// Switching sleep on does not take: the restore sequence fails with restoreFailed.
    bool stuckOff = false;
    bool recordUnreadable = false;
    bool saveFails = false;
    std::vector<std::string> calls;

    bool sleepDisabled() override {
        calls.push_back("sleepDisabled");
        return sleepOff;
    }
    void setSleepDisabled(bool disabled) override {
        calls.push_back(disabled ? "setSleepDisabled(true)" : "setSleepDisabled(false)");
        // With stuckOff set, switching back on is ignored without an exception, so the caller
        // finds out only by reading the setting again.
        if (disabled || !stuckOff) {
            sleepOff = disabled;
        }
    }
    bool hasRecoveryRecord() override {
        calls.push_back("hasRecoveryRecord");
        if (recordUnreadable) {
            throw std::system_error(std::make_error_code(std::errc::permission_denied));
        }
        return record;
    }
    void saveRecoveryRecord() override {
        calls.push_back("saveRecoveryRecord");
        // Thrown before the flag changes, so a failed save leaves no record.
        if (saveFails) {
            throw std::system_error(std::make_error_code(std::errc::no_space_on_device));
        }
        record = true;
    }
    void clearRecoveryRecord() override {
        calls.push_back("clearRecoveryRecord");
        // Clearing a record that is not there is an error, which exposes a caller that clears
        // twice.
        if (!record) {
            throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory));
        }
        record = false;
    }
};

/// A connection as the listener hands it to its delegate; records how it was configured.
class FakeConnection : public ServiceConnection {
public:
    explicit FakeConnection(uid_t uid) : uid(uid) {}

    uid_t uid;
    std::string requirement;
    std::shared_ptr<ClosedLidHelperProtocol> exported;
    std::function<void()> invalidation;
    std::function<void()> interruption;
    bool resumed = false;

    uid_t effectiveUserID() const override { return uid; }
    void setCodeRequirement(std::string text) override { requirement = std::move(text); }
    void setExportedObject(std::shared_ptr<ClosedLidHelperProtocol> object) override {
        exported = std::move(object);
    }
    void setInvalidationHandler(std::function<void()> handler) override {
        invalidation = std::move(handler);
    }
    void setInterruptionHandler(std::function<void()> handler) override {
        interruption = std::move(handler);
    }
    void resume() override { resumed = true; }
};

} // namespace orvanta::test
