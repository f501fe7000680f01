#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace orvanta {

/// Reads the load state of units ("loaded", "masked", "not-found", ...) as the service manager
/// holds it: what decides whether a unit can be started now. An interface so that tests can
/// hand in a substitute.
class UnitLoadStates {
public:
    virtual ~UnitLoadStates() = default;
    /// The load state of each of `units`, in order (empty for one the manager left out). Throws
    /// PmsetError, with the manager's own message, when one cannot be had.
    virtual std::vector<std::string> read(const std::vector<std::string>& units) = 0;
};

/// The real one: one ListUnitsByNames call to systemd over D-Bus, asked in-process because the
/// listing is read at every renewal, and a systemctl run, or a unit file state (which systemd
/// works out from the disk for each unit), costs several times more. Root talks to systemd's
/// private socket (no bus daemon needed, as systemctl does); everyone else uses the system
/// bus, where that call needs no authorisation. Each call is bounded by `timeout`.
class BusUnitLoadStates final : public UnitLoadStates {
public:
    explicit BusUnitLoadStates(std::chrono::microseconds timeout);
    std::vector<std::string> read(const std::vector<std::string>& units) override;

private:
    std::chrono::microseconds timeout_;
};

} // namespace orvanta
