#pragma once

#include "AppCommand.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orvanta {

/// A point in time as the published documents write it: seconds since 2001-01-01T00:00:00Z.
using ReferenceSeconds = double;
/// A point in time on the boot clock (platform/base/BootClock.h), which the state's times are
/// kept on; they are dated by the wall clock only when published (AppClock).
using BootSeconds = double;

struct ManualSession {
    long long minutes = 0;
    std::string profile;
    bool keepDisplayOn = false;
    BootSeconds startedAt = 0;
    /// None for a session without a time limit.
    std::optional<BootSeconds> deadline;
};

/// A lease's times are on the boot clock until dated for publishing.
struct HeldLease {
    std::string id;
    std::string name;
    BootSeconds createdAt = 0;
    BootSeconds expiresAt = 0;
    std::optional<std::int32_t> ownerProcessIdentifier;
};

/// The session as published: the manual session when there is one, else an automatic one
/// while leases are held, named after them. Whether sleep is actually prevented is a fact of
/// the machine, not of this state: `preventingSleep` and `pauseReason` are filled in by whoever
/// holds the sleep lock, and AppState leaves them false and absent. Its times are on the boot
/// clock until dated for publishing.
struct SessionView {
    bool active = false;
    bool preventingSleep = false;
    bool automatic = false;
    bool keepDisplayOn = false;
    std::string profile;
    std::optional<ReferenceSeconds> startedAt;
    std::optional<ReferenceSeconds> deadline;
    std::vector<std::string> reasons;
    std::optional<std::string> pauseReason;
};

struct ReceiptContent {
    bool success = false;
    std::string message;
    std::optional<std::string> value;
};

/// The app's keep-awake session and wake leases. Pure logic: time is handed in and the two
/// outside facts it needs (whether a process exists, a fresh identifier) are functions given
/// at construction, so tests can hand in their own.
class AppState {
public:
    using ProcessProbe = std::function<bool(std::int32_t)>;
    using IdentifierSource = std::function<std::string()>;

    /// More leases than this are refused, so that no client can make the state grow without end.
    static constexpr std::size_t maximumLeases = 256;

    AppState(ProcessProbe processExists, IdentifierSource newIdentifier);

    /// Carries out one command at `now` (after dropping what is over) and says how it went.
    ReceiptContent apply(const AppCommand& command, BootSeconds now);

    /// Ends a manual session whose deadline has come and drops leases that are over or whose
    /// owner has ended. True when anything changed.
    bool refresh(BootSeconds now);

    SessionView session() const;
    const std::vector<HeldLease>& leases() const { return leases_; }
    /// A session of the app's own, which the closed-lid helper is asked to keep up.
    bool manualSessionActive() const { return manual_.has_value(); }

private:
    ReceiptContent start(const StartCommand& command, BootSeconds now);
    ReceiptContent stop();
    ReceiptContent extend(const ExtendCommand& command);
    ReceiptContent acquire(const LeaseAcquireCommand& command, BootSeconds now);
    ReceiptContent release(const LeaseReleaseCommand& command);

    ProcessProbe processExists_;
    IdentifierSource newIdentifier_;
    std::optional<ManualSession> manual_;
    std::vector<HeldLease> leases_;
};

} // namespace orvanta
