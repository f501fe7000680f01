#pragma once

#include "closedlid/ClosedLidBackend.h"
#include "closedlid/ClosedLidLease.h"
#include "helper/transport/ClosedLidHelperProtocol.h"
#include "helper/transport/ServiceConnection.h"
#include "platform/base/FixedStepTimer.h"

#include <asio/io_context.hpp>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace orvanta {

/// Owns the one closed-lid lease and arbitrates it among the connections of the helper's
/// service. Every decision runs on the serial policy queue (an io_context that one thread runs);
/// the public operations other than the two marked below only post work there.
class Helper : public ServiceListenerDelegate, public std::enable_shared_from_this<Helper> {
public:
    static constexpr std::chrono::milliseconds watchdogInterval{2000};

    struct Dependencies {
        std::shared_ptr<ClosedLidBackend> backend;
        /// Whether the power source and thermal state allow a lease with these settings.
        std::function<bool(bool onlyOnPower, std::int64_t batteryLimit)> powerPermits;
        /// The lease clock: monotonic seconds.
        std::function<double()> now;
        /// Writes one fixed line to the system log.
        std::function<void(std::string_view text)> log;
        /// Ends the process with this status; not expected to return.
        std::function<void(int status)> exit;
        /// Notes that the override held now is handed over to the next run of the helper;
        /// throws when it cannot be noted. None: no hand-over is ever noted.
        std::function<void()> noteHandOver = {};
        /// Whether the previous run handed its override over to this one (true once: the note
        /// is taken away). None: never.
        std::function<bool()> takeHandOver = {};
    };

    /// The exit status of a helper that handed its override over to the next run.
    static constexpr int handOverStatus = 75;

    /// Builds the Helper on `queue` and arms the watchdog: its first tick runs as soon as the
    /// queue runs, then every watchdogInterval at fixed steps from that first deadline.
    static std::shared_ptr<Helper> create(asio::io_context& queue, Dependencies dependencies);

    asio::io_context& queue() { return queue_; }

    /// Admission of one connection: refuses root peers, sets the client requirement, gives the
    /// connection a fresh id and its ClientSession, and resumes it.
    bool shouldAcceptNewConnection(ServiceConnection& connection) override;

    /// Work of a connection that has ended by the time it is served switches nothing: its
    /// renewal is answered "unavailable", and its release is left to its end.
    void renew(std::string id, bool onlyOnPower, std::int64_t batteryLimit, double remaining,
               ClosedLidReply reply);
    void release(std::string id, ClosedLidReply reply);
    /// The end of a connection; never replies. Call from the connection's end handlers only:
    /// the connection's work that is still queued is dropped from now on.
    void disconnect(std::string id);

    /// The watchdog step: startup recovery until it succeeds, then expiry and power policy.
    /// Call on the queue only.
    void tick();
    /// The stop-signal handler: exits 0 once sleep is restored, otherwise logs and keeps
    /// serving. Call on the queue only.
    void shutdown();
    /// The hand-over to the next run of the helper (an upgrade restarts it): a held override
    /// is left in place, noted for the next run, and the process exits with handOverStatus at
    /// once; sleep stays switched off. Where it cannot be noted, this is a stop as shutdown().
    /// Call on the queue only.
    void handOver();

    /// Read on the queue only.
    const std::optional<std::string>& owner() const { return owner_; }
    const ClosedLidLease& lease() const { return lease_; }

private:
    Helper(asio::io_context& queue, Dependencies dependencies);
    /// One attempt at startup recovery; logs and answers false when it fails.
    bool recover();
    bool permitted(bool onlyOnPower, std::int64_t batteryLimit);
    void renewNow(const std::string& id, bool onlyOnPower, std::int64_t batteryLimit,
                  double remaining, const ClosedLidReply& reply);
    void releaseNow(const std::string& id, const ClosedLidReply& reply);
    void disconnectNow(const std::string& id);
    /// Lets the owner's lease go when more requests wait behind this one: the override lapses
    /// and is restored once they have been served, unless one of them takes it up again, so
    /// that a run of renewals and releases switches sleep once for the state it ends in rather
    /// than once for each step. False when nothing waits and the release is to be made now.
    bool lapseBehindWaitingWork(const std::string& id, const ClosedLidReply& reply);
    /// The restoration owed by a lapsed lease, once no request waits any more.
    void settle();
    void postSettle();
    /// Counts a request or an end posted to the queue and not yet served.
    void posted() { ++waiting_; }
    void serving() { --waiting_; }
    bool ended(const std::string& id);

    asio::io_context& queue_;
    Dependencies dependencies_;
    ClosedLidLease lease_;
    std::optional<std::string> owner_;
    bool recoveryComplete_ = false;
    bool recoveryAttempted_ = false;
    std::atomic<std::size_t> waiting_{0};
    /// A settle() is queued, and the connection whose lease lapsed last.
    bool settling_ = false;
    std::string lapsedOwner_;
    /// Connections whose end handlers ran and whose end has not been served yet; their queued
    /// work comes before their end, so the end serves as the moment to forget them.
    std::mutex endedLock_;
    std::set<std::string> ended_;
    FixedStepTimer watchdog_;
};

} // namespace orvanta
