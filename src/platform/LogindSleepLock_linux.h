#pragma once

#include "BusConnection_linux.h"

#include <asio/io_context.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace orvanta {

/// logind's block lock on sleep and idle, taken over the system bus. While one is held, the
/// connection watches logind's name on the bus, so that a restart of logind or the end of the
/// bus is noticed and reported through `lost`.
class LogindSleepLock : public std::enable_shared_from_this<LogindSleepLock> {
public:
    /// Every bus call waits at most this long.
    static constexpr std::chrono::milliseconds callLimit{500};

    /// `lost` is called on `context`'s loop when the lock was found gone, or logind came back
    /// while no lock was held, so that the caller can hold again. `context` outlives this.
    LogindSleepLock(asio::io_context& context, std::function<void()> lost);
    ~LogindSleepLock();
    LogindSleepLock(const LogindSleepLock&) = delete;
    LogindSleepLock& operator=(const LogindSleepLock&) = delete;

    /// Holds the lock for `why`, taking the new one before closing an old one. Returns
    /// std::nullopt while a lock is held (an old one stays when the new one is refused), else
    /// why none is. Never throws.
    std::optional<std::string> hold(const std::string& why);
    /// Closes the lock. Never throws.
    void release();
    bool held() const { return held_; }

private:
    static int onOwnerChanged(sd_bus_message* message, void* userdata, sd_bus_error*);
    void connect();
    std::optional<std::string> take(const std::string& why);
    void logindLeft();
    void logindReturned();
    bool stillListed();
    void connectionEnded();
    void closeLock();
    void reportLost();

    asio::io_context& context_;
    std::function<void()> lost_;
    std::unique_ptr<BusConnection> bus_;
    // The lock's descriptor. It stays open while logind is away, since logind carries its locks
    // over a restart; held_ says whether logind is known to have it.
    int lock_ = -1;
    std::string lockWhy_;
    bool held_ = false;
};

} // namespace orvanta
