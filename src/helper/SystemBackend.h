#pragma once

#include "closedlid/ClosedLidBackend.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta {

/// The closed-lid backend of the helper: switches system-wide sleep through the
/// power-management command and keeps the recovery record "restore-sleep" in a directory that
/// it checks for type, owner and mode before trusting it. Held by std::shared_ptr.
class SystemBackend : public ClosedLidBackend {
public:
    /// Runs the power-management command with the given arguments and returns its standard
    /// output; throws on failure.
    using PowerCommandRunner = std::function<std::string(const std::vector<std::string>&)>;
    /// Writes one fixed line to the system log.
    using Log = std::function<void(std::string_view text)>;

    /// The helper's recovery directory ("/Library/Application Support/Orvanta/ClosedLid" on
    /// macOS, /var/lib/orvanta/ClosedLid here).
    static std::filesystem::path recoveryDirectory();
    /// The power-management command ("/usr/bin/pmset" on macOS, the stand-in in
    /// libexec/orvanta here).
    static std::filesystem::path powerCommand();
    /// The lock that every run of the power command holds, with whatever it starts, and that
    /// the command itself takes before it switches (powerCommandLockPath()): outside the
    /// helper's own folders, so a restoration never fails for want of them.
    static std::filesystem::path powerCommandLock();

    /// Checks the parent of `directory`, then `directory` itself, creating each with mode 0700
    /// when missing (never intermediates): each must be a directory (not a link) owned by
    /// `expectedOwnerID` and not writable by group or others. Throws std::system_error when one
    /// cannot be created or examined, ClosedLidError(unavailable) when one cannot be trusted.
    /// An empty runner stands for the power-management command; `log` tells once per backend
    /// what keeps the record from being saved when nothing else would say it.
    SystemBackend(std::filesystem::path directory, std::uint32_t expectedOwnerID,
                  PowerCommandRunner runPowerCommand = {}, Log log = {});

    bool sleepDisabled() override;
    void setSleepDisabled(bool disabled) override;
    bool hasRecoveryRecord() override;
    /// Checks the directory and its parent again first (creating them when missing), as at
    /// construction: they may have been replaced since.
    void saveRecoveryRecord() override;
    void clearRecoveryRecord() override;

protected:
    /// Runs between examining the record and opening it; exists so that a test can replace the
    /// record in that moment.
    virtual void recordExamined() {}

private:
    static std::string pmset(const std::vector<std::string>& arguments);
    std::filesystem::path recordPath() const;
    void removeLeftoverFolder(const std::filesystem::path& auxiliary);

    std::filesystem::path directory_;
    std::uint32_t expectedOwnerID_;
    PowerCommandRunner runPowerCommand_;
    Log log_;
    bool leftoverLogged_ = false;
};

} // namespace orvanta
