#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace orvanta {

/// What this stand-in has systemd's manager do. An interface so that tests can hand in a
/// substitute that records what was asked of it. Each operation throws PmsetError, with the
/// manager's own message, when it cannot be done.
class SystemdManager {
public:
    virtual ~SystemdManager() = default;
    /// Masks `units` until reboot, then has the manager reload so that it loads them as masked.
    /// A refusal of one unit leaves the masks made of the others in place.
    virtual void maskUntilReboot(const std::vector<std::string>& units) = 0;
    /// Removes such masks of `units`, then has the manager reload.
    virtual void unmaskUntilReboot(const std::vector<std::string>& units) = 0;
    /// Has the manager send SIGHUP to the main process of `unit`, so the caller needs no right
    /// to signal it itself.
    virtual void hangUp(const std::string& unit) = 0;
};

/// The real one: calls of org.freedesktop.systemd1.Manager over sd-bus from this process, as
/// `systemctl mask --runtime`, `unmask --runtime` and `kill --kill-whom=main` make them, without
/// starting a systemctl for each. Every call is bounded by what is left until `deadline`.
class BusSystemdManager final : public SystemdManager {
public:
    explicit BusSystemdManager(std::chrono::steady_clock::time_point deadline);
    void maskUntilReboot(const std::vector<std::string>& units) override;
    void unmaskUntilReboot(const std::vector<std::string>& units) override;
    void hangUp(const std::string& unit) override;

private:
    std::chrono::microseconds timeLeft(const std::string& what) const;
    void changeMasks(bool mask, const std::vector<std::string>& units);

    std::chrono::steady_clock::time_point deadline_;
};

} // namespace orvanta
