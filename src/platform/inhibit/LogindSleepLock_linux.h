#pragma once

#include "SleepInhibitor.h"
#include "platform/bus/BusConnection_linux.h"

#include <array>
#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace orvanta {

/// logind's block locks on sleep and on idle, taken over the system bus without waiting: told
/// what is wanted, it takes, replaces or closes the locks on the loop. It follows logind's name
/// on the bus and each lock's descriptor, so that a restart of logind, a lock that logind
/// dropped or the end of the bus is noticed by itself.
class LogindSleepLock : public std::enable_shared_from_this<LogindSleepLock> {
public:
    /// `changed` is called on `context`'s loop whenever held(), problem(), refused() or
    /// settled() may have changed. `context` outlives this.
    LogindSleepLock(asio::io_context& context, std::function<void()> changed,
                    InhibitorTiming timing);
    ~LogindSleepLock();
    LogindSleepLock(const LogindSleepLock&) = delete;
    LogindSleepLock& operator=(const LogindSleepLock&) = delete;

    /// The locks to hold from now on, for `why`, or none. A new `why` is taken before the old
    /// lock is closed; an old lock stays when the new one is refused. Asking again for what was
    /// refused asks again, unless logind did not answer lately. Never throws.
    void want(const std::optional<std::string>& why);
    /// Whether logind is known to hold both locks of ours.
    bool held() const;
    /// While the locks are wanted and not both held: why, in words a person understands.
    std::string problem() const;
    /// Whether logind's policy refused a lock to this user, as it does outside a local session
    /// unless an administrator allows it.
    bool refused() const { return refused_; }
    /// Whether no call to logind is under way: held() and problem() are logind's last word.
    bool settled() const { return calls_ == 0; }

private:
    /// One of the two locks. Its descriptor stays open while logind is away, since logind
    /// carries its locks over a restart; `held` says whether logind is known to have it.
    struct Lock {
        Lock(asio::io_context& context, const char* what) : what(what), watch(context) {}
        const char* what;
        int descriptor = -1;
        // Watches a copy of the descriptor for logind closing its end.
        asio::posix::stream_descriptor watch;
        std::string why;
        bool held = false;
    };

    static int onOwnerChanged(sd_bus_message* message, void* userdata, sd_bus_error*);
    void reconcile();
    bool connect();
    void take(std::size_t which, const std::string& why);
    void taken(std::size_t which, std::uint64_t generation, BusReply answer,
               const std::string& why);
    void logindLeft();
    void logindReturned();
    void listed(std::uint64_t generation, BusReply answer);
    void watchLock(std::size_t which);
    void lockDropped(std::size_t which);
    void connectionEnded();
    void dropBus();
    void lose(std::string_view why);
    void closeLock(Lock& lock);
    bool anyOpen() const;
    bool heldFor(const std::string& why) const;
    /// Why the locks are not held from now on; `refused` when logind's policy said no.
    void setProblem(std::string text, bool refused = false);
    void notify();

    asio::io_context& context_;
    std::function<void()> changed_;
    InhibitorTiming timing_;
    std::unique_ptr<BusConnection> bus_;
    std::optional<std::string> wanted_;
    std::array<Lock, 2> locks_;
    // Calls under way; their answers reconcile again once the last is in.
    int calls_ = 0;
    // Counts connections, so that an answer on one given up is not taken for the current one.
    std::uint64_t generation_ = 0;
    // The last attempt for what is wanted failed; only a new request asks again.
    bool failed_ = false;
    bool refused_ = false;
    bool retriedFresh_ = false;
    std::chrono::steady_clock::time_point quietUntil_{};
    std::optional<std::string> problem_;
};

} // namespace orvanta
