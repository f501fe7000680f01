#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace orvanta {

/// What the service manager holds about one unit; both empty for a unit it left out.
struct UnitState {
    /// "loaded", "masked", "not-found", ...: whether the unit can be started now.
    std::string load;
    /// "active", "inactive", "failed", "activating", ...
    std::string active;
};

/// Reads units' states as the service manager holds them. An interface so that tests can hand
/// in a substitute.
class UnitStates {
public:
    virtual ~UnitStates() = default;
    /// The state of each of `units`, in order. Throws PmsetError, with the manager's own
    /// message, when they cannot be had.
    virtual std::vector<UnitState> read(const std::vector<std::string>& units) = 0;
};

/// The real one: one ListUnitsByNames call to systemd over D-Bus, asked in-process because the
/// listing is read at every renewal, and a systemctl run, or a unit file state (which systemd
/// works out from the disk for each unit), costs several times more. Connected as
/// connectToSystemd does; on the system bus that call needs no authorisation. Each call is
/// bounded by `timeout`.
class BusUnitStates final : public UnitStates {
public:
    explicit BusUnitStates(std::chrono::microseconds timeout);
    std::vector<UnitState> read(const std::vector<std::string>& units) override;

private:
    std::chrono::microseconds timeout_;
};

} // namespace orvanta
