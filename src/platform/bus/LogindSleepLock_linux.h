#pragma once

#include "BusConnection_linux.h"
#include "SleepInhibitor.h"

#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace orvanta {

/// logind's block lock on sleep and idle, taken over the system bus without waiting: told what
/// is wanted, it takes, replaces or closes the lock on the loop. It follows logind's name on the
/// bus and the lock's descriptor, so that a restart of logind, a lock that logind dropped or the
/// end of the bus is noticed by itself.
class LogindSleepLock : public std::enable_shared_from_this<LogindSleepLock> {
public:
    /// `changed` is called on `context`'s loop whenever held() or problem() may have changed.
    /// `context` outlives this.
    LogindSleepLock(asio::io_context& context, std::function<void()> changed,
                    InhibitorTiming timing);
    ~LogindSleepLock();
    LogindSleepLock(const LogindSleepLock&) = delete;
    LogindSleepLock& operator=(const LogindSleepLock&) = delete;

    /// The lock to hold from now on, for `why`, or none. A new `why` is taken before the old lock
    /// is closed; an old lock stays when the new one is refused. Asking again for what was
    /// refused asks again, unless logind did not answer lately. Never throws.
    void want(const std::optional<std::string>& why);
    /// Whether logind is known to hold a lock of ours.
    bool held() const { return held_; }
    /// While a lock is wanted and none is held: why, in words a person understands.
    std::string problem() const;

private:
    static int onOwnerChanged(sd_bus_message* message, void* userdata, sd_bus_error*);
    void reconcile();
    bool connect();
    void take(const std::string& why);
    void taken(BusReply answer, const std::string& why);
    void logindLeft();
    void logindReturned();
    void listed(BusReply answer);
    void watchLock();
    void lockDropped();
    void connectionEnded();
    void dropBus();
    void lose(std::string_view why);
    void closeLock();
    void notify();

    asio::io_context& context_;
    std::function<void()> changed_;
    InhibitorTiming timing_;
    std::unique_ptr<BusConnection> bus_;
    std::optional<std::string> wanted_;
    // The lock's descriptor. It stays open while logind is away, since logind carries its locks
    // over a restart; held_ says whether logind is known to have it.
    int lock_ = -1;
    // Watches a copy of the lock's descriptor for logind closing its end.
    asio::posix::stream_descriptor lockWatch_;
    std::string lockWhy_;
    bool held_ = false;
    bool taking_ = false;
    bool checking_ = false;
    // The last attempt for what is wanted failed; only a new request asks again.
    bool failed_ = false;
    bool retriedFresh_ = false;
    std::chrono::steady_clock::time_point quietUntil_{};
    std::optional<std::string> problem_;
};

} // namespace orvanta
