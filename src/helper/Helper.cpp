#include "Helper.h"

#include "ClientSession.h"
#include "closedlid/ClosedLidFailure.h"
#include "platform/base/Uuid.h"
#include "protocol/HelperService.h"

#include <asio/post.hpp>
#include <stdexcept>

namespace orvanta {
namespace {

constexpr std::string_view recoveryRetry = "Orvanta closed-lid recovery will retry.";
constexpr std::string_view releaseRetry = "Orvanta closed-lid release will retry.";
constexpr std::string_view shutdownRetry = "Orvanta closed-lid shutdown restoration will retry.";

// A reply goes back to a peer the helper does not control; whatever it does must not disturb
// the queue.
void answer(const ClosedLidReply& reply, bool success, std::string_view word) {
    try {
        if (reply) {
            reply(success, std::string(word));
        }
    } catch (...) {
    }
}

} // namespace

Helper::Helper(asio::io_context& queue, Dependencies dependencies)
    : queue_(queue), dependencies_(std::move(dependencies)),
      lease_(dependencies_.backend, dependencies_.now),
      watchdog_(queue, watchdogInterval, FixedStepTimer::MissedSteps::foldIntoOne) {}

std::shared_ptr<Helper> Helper::create(asio::io_context& queue, Dependencies dependencies) {
    std::shared_ptr<Helper> helper(new Helper(queue, std::move(dependencies)));
    helper->watchdog_.start(std::chrono::steady_clock::now(), [weak = helper->weak_from_this()] {
        if (const auto self = weak.lock()) {
            self->tick();
        }
    });
    return helper;
}

bool Helper::permitted(bool onlyOnPower, std::int64_t batteryLimit) {
    try {
        return dependencies_.powerPermits(onlyOnPower, batteryLimit);
    } catch (...) {
        return false;
    }
}

bool Helper::recover() {
    recoveryAttempted_ = true;
    try {
        bool handedOver = false;
        try {
            handedOver = dependencies_.takeHandOver && dependencies_.takeHandOver();
        } catch (...) {
        }
        // A run that handed its override over left sleep off for this one: held for a lease's
        // while, it is the app's renewal to take up, or the watchdog's to restore at its
        // expiry, and never switched on in between.
        if (handedOver && lease_.adoptHandedOver()) {
            recoveryComplete_ = true;
            return true;
        }
        lease_.recovery();
    } catch (...) {
        dependencies_.log(recoveryRetry);
        return false;
    }
    recoveryComplete_ = true;
    return true;
}

void Helper::tick() {
    try {
        if (!recoveryComplete_ && !recover()) {
            return;
        }
        if (lease_.ownsOverride()) {
            bool allowed = permitted(lease_.onlyOnPower(), lease_.batteryLimit());
            try {
                lease_.check(allowed);
            } catch (...) {
                dependencies_.log(recoveryRetry);
                return;
            }
        }
        if (!lease_.ownsOverride()) {
            owner_.reset();
        }
    } catch (...) {
        // Only the log itself can get here; the next tick tries again.
    }
}

void Helper::shutdown() {
    try {
        try {
            lease_.release();
        } catch (...) {
            dependencies_.log(shutdownRetry);
            return;
        }
        dependencies_.exit(0);
    } catch (...) {
    }
}

void Helper::handOver() {
    try {
        if (lease_.ownsOverride() && recoveryComplete_) {
            try {
                if (!dependencies_.noteHandOver) {
                    throw std::logic_error("no hand-over");
                }
                dependencies_.noteHandOver();
            } catch (...) {
                // Not noted, the next run would restore at its start anyway: a stop, then.
                return shutdown();
            }
        }
        dependencies_.exit(handOverStatus);
    } catch (...) {
    }
}

bool Helper::shouldAcceptNewConnection(ServiceConnection& connection) {
    try {
        if (connection.effectiveUserID() == 0) {
            return false;
        }
        connection.setCodeRequirement(
            ClosedLidConstants::requirement(ClosedLidConstants::clientIdentifier));
        std::string id = randomUuidString();
        connection.setExportedObject(std::make_shared<ClientSession>(shared_from_this(), id));
        auto ended = [weak = weak_from_this(), id] {
            if (auto self = weak.lock()) {
                self->disconnect(id);
            }
        };
        connection.setInvalidationHandler(ended);
        connection.setInterruptionHandler(ended);
        connection.resume();
        return true;
    } catch (...) {
        return false;
    }
}

void Helper::renew(std::string id, bool onlyOnPower, std::int64_t batteryLimit, double remaining,
                   ClosedLidReply reply) {
    posted();
    asio::post(queue_, [self = shared_from_this(), id = std::move(id), onlyOnPower, batteryLimit,
                        remaining, reply = std::move(reply)] {
        self->serving();
        if (self->ended(id)) {
            // Nobody is there to keep it up or to be told; its end is queued behind.
            return answer(reply, false, rawValue(ClosedLidFailure::unavailable));
        }
        self->renewNow(id, onlyOnPower, batteryLimit, remaining, reply);
    });
}

void Helper::release(std::string id, ClosedLidReply reply) {
    posted();
    asio::post(queue_, [self = shared_from_this(), id = std::move(id), reply = std::move(reply)] {
        self->serving();
        if (self->ended(id)) {
            // Its end, queued behind, gives the lease back.
            return answer(reply, true, "ready");
        }
        self->releaseNow(id, reply);
    });
}

void Helper::disconnect(std::string id) {
    {
        const std::lock_guard<std::mutex> lock(endedLock_);
        ended_.insert(id);
    }
    posted();
    asio::post(queue_, [self = shared_from_this(), id = std::move(id)] {
        self->serving();
        {
            const std::lock_guard<std::mutex> lock(self->endedLock_);
            self->ended_.erase(id);
        }
        self->disconnectNow(id);
    });
}

bool Helper::ended(const std::string& id) {
    const std::lock_guard<std::mutex> lock(endedLock_);
    return ended_.contains(id);
}

bool Helper::lapseBehindWaitingWork(const std::string& id, const ClosedLidReply& reply) {
    if (waiting_.load() == 0 || !lease_.ownsOverride()) {
        return false;
    }
    lease_.lapse();
    owner_.reset();
    lapsedOwner_ = id;
    // The owner has let go, which is all that its release asks; the restoration is the
    // helper's from here, as after an end of connection, and a failure of it is retried by
    // the watchdog.
    answer(reply, true, "ready");
    if (!settling_) {
        settling_ = true;
        postSettle();
    }
    return true;
}

void Helper::postSettle() {
    asio::post(queue_, [self = shared_from_this()] { self->settle(); });
}

void Helper::settle() {
    if (waiting_.load() > 0) {
        // More requests came meanwhile: the state to switch for is the one after them. A
        // lapsed override left alone meanwhile is restored by the next watchdog tick.
        return postSettle();
    }
    settling_ = false;
    if (owner_ || !lease_.ownsOverride()) {
        // Taken up again by a renewal, or already restored by a watchdog tick.
        return;
    }
    try {
        lease_.release();
    } catch (...) {
        // Lapsing, as after a failed release at the end of a connection: the watchdog retries,
        // and until then the lease is the last owner's.
        owner_ = lapsedOwner_;
        try {
            dependencies_.log(releaseRetry);
        } catch (...) {
        }
    }
}

void Helper::renewNow(const std::string& id, bool onlyOnPower, std::int64_t batteryLimit,
                      double remaining, const ClosedLidReply& reply) {
    // The first tick is due at once, but a renewal posted before the queue first ran comes
    // ahead of it: it makes the first attempt itself rather than fail for the order alone.
    // After a failed attempt only the ticks retry, so renewals cannot drive recovery.
    bool ready = false;
    try {
        ready = recoveryComplete_ || (!recoveryAttempted_ && recover());
    } catch (...) {
    }
    if (!ready) {
        return answer(reply, false, rawValue(ClosedLidFailure::unavailable));
    }
    if (owner_ && *owner_ != id) {
        return answer(reply, false, rawValue(ClosedLidFailure::conflict));
    }
    bool allowed = permitted(onlyOnPower, batteryLimit);
    std::string_view failure;
    try {
        lease_.renew(onlyOnPower, batteryLimit, remaining, allowed);
    } catch (const ClosedLidError& error) {
        failure = rawValue(error.failure());
    } catch (...) {
        failure = rawValue(ClosedLidFailure::unavailable);
    }
    if (failure.empty()) {
        owner_ = id;
        return answer(reply, true, "active");
    }
    if (lease_.ownsOverride()) {
        owner_ = id;
    } else {
        owner_.reset();
    }
    answer(reply, false, failure);
}

void Helper::releaseNow(const std::string& id, const ClosedLidReply& reply) {
    if (owner_ != id) {
        return answer(reply, true, "ready");
    }
    if (lapseBehindWaitingWork(id, reply)) {
        return;
    }
    try {
        lease_.release();
    } catch (...) {
        return answer(reply, false, rawValue(ClosedLidFailure::restoreFailed));
    }
    owner_.reset();
    answer(reply, true, "ready");
}

void Helper::disconnectNow(const std::string& id) {
    if (owner_ != id) {
        return;
    }
    if (lapseBehindWaitingWork(id, nullptr)) {
        return;
    }
    try {
        lease_.release();
    } catch (...) {
        try {
            dependencies_.log(releaseRetry);
        } catch (...) {
        }
        return;
    }
    owner_.reset();
}

} // namespace orvanta
