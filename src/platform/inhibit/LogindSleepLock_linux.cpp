/*
 * Holds two logind block locks as open descriptors and brings them into line with wanted_. want()
 * records the wish and runs reconcile(), which connects if needed and sends an Inhibit call for
 * each lock that does not fit; taken() stores the answer and reconciles again. A change of owner
 * of logind's name, an error on a lock's pipe and the end of the connection lead back into the
 * same reconcile(). calls_ keeps it from acting while answers are due, generation_ discards
 * answers from a connection given up, and failed_ stops it from repeating a failed request by
 * itself.
 */
#include "LogindSleepLock_linux.h"

#include "InhibitorListing.h"
#include "SleepLockReason.h"
#include "SleepLockTerms.h"
#include "platform/base/NotifyLater.h"
#include "platform/bus/NameOwnerChanged_linux.h"

#include <algorithm>
#include <asio/post.hpp>
#include <cerrno>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace orvanta {

namespace {

constexpr const char* logindName = "org.freedesktop.login1";
constexpr const char* logindPath = "/org/freedesktop/login1";
constexpr const char* managerInterface = "org.freedesktop.login1.Manager";

// sd-bus reports failure as a negative errno, while generic_category wants the positive number:
// -13 becomes error 13.
void check(int r, const char* what) {
    if (r < 0) {
        throw std::system_error(-r, std::generic_category(), what);
    }
}

std::vector<InhibitorEntry> readInhibitors(sd_bus_message* reply) {
    std::vector<InhibitorEntry> entries;
    check(sd_bus_message_enter_container(reply, SD_BUS_TYPE_ARRAY, "(ssssuu)"), "ListInhibitors");
    for (;;) {
        const char* what = nullptr;
        const char* who = nullptr;
        const char* why = nullptr;
        const char* mode = nullptr;
        InhibitorEntry entry;
        const int r = sd_bus_message_read(reply, "(ssssuu)", &what, &who, &why, &mode, &entry.uid,
                                          &entry.pid);
        check(r, "ListInhibitors");
        if (r == 0) {
            break;
        }
        // The strings read belong to the reply and go when it is freed, so they are copied into
        // the entry.
        entry.what = what;
        entry.who = who;
        entry.why = why;
        entry.mode = mode;
        entries.push_back(std::move(entry));
    }
    return entries;
}

} // namespace

// Nothing is connected here: weak_from_this() gives nothing until a shared_ptr owns the object, so
// the first want() makes the connection.
LogindSleepLock::LogindSleepLock(asio::io_context& context, std::function<void()> changed,
                                 InhibitorTiming timing)
    : context_(context), changed_(std::move(changed)),
      timing_(timing), locks_{Lock(context, sleepLockTerms::whats[0]),
                              Lock(context, sleepLockTerms::whats[1])} {}

LogindSleepLock::~LogindSleepLock() {
    for (auto& lock : locks_) {
        closeLock(lock);
    }
}

void LogindSleepLock::want(const std::optional<std::string>& why) {
    // A logind that did not answer is left alone for a while, whatever is asked meanwhile.
    if (std::chrono::steady_clock::now() >= quietUntil_) {
        failed_ = false;
    }
    wanted_ = why;
    reconcile();
}

// Does not compare `why`: a lock still held for an older reason blocks sleep just as well.
// heldFor() is the strict test that decides whether to ask again.
bool LogindSleepLock::held() const {
    return std::all_of(locks_.begin(), locks_.end(), [](const Lock& lock) { return lock.held; });
}

std::string LogindSleepLock::problem() const {
    if (held()) {
        return "";
    }
    return problem_.value_or(std::string(sleepLockReason::lockBeingTaken));
}

// Counts a descriptor even when `held` is false, as while logind is away; otherwise a lock no
// longer wanted would stay open and come back with logind.
bool LogindSleepLock::anyOpen() const {
    return std::any_of(locks_.begin(), locks_.end(),
                       [](const Lock& lock) { return lock.descriptor >= 0 || lock.held; });
}

bool LogindSleepLock::heldFor(const std::string& why) const {
    return std::all_of(locks_.begin(), locks_.end(),
                       [&](const Lock& lock) { return lock.held && lock.why == why; });
}

void LogindSleepLock::reconcile() {
    // The calls under way first; the last answer reconciles again.
    if (calls_ > 0) {
        return;
    }
    // A wish withdrawn while calls are out ends here too: the answers first store their locks, and
    // the last one's reconcile() closes them. The connection is kept for the next wish.
    if (!wanted_) {
        if (anyOpen()) {
            for (auto& lock : locks_) {
                closeLock(lock);
                lock.held = false;
            }
            notify();
        }
        problem_.reset();
        refused_ = false;
        return;
    }
    // taken() reconciles after a failure as well, so without the test of failed_ a refusal would
    // be asked again without end.
    if (heldFor(*wanted_) || failed_) {
        return;
    }
    if (!connect()) {
        setProblem(std::string(sleepLockReason::busUnreachable));
        failed_ = true;
        notify();
        return;
    }
    for (std::size_t which = 0; which < locks_.size(); ++which) {
        if (!(locks_[which].held && locks_[which].why == *wanted_)) {
            take(which, *wanted_);
        }
    }
}

bool LogindSleepLock::connect() {
    if (bus_ && bus_->open()) {
        return true;
    }
    // Reached only with calls_ at 0, so no counted answer is lost with the old connection.
    bus_.reset();
    try {
        auto weak = weak_from_this();
        auto bus = std::make_unique<BusConnection>(context_, BusConnection::Which::system,
                                                   timing_.callLimit, [weak] {
                                                       if (auto self = weak.lock()) {
                                                           self->connectionEnded();
                                                       }
                                                   });
        // Without logind's comings and goings a lost lock would go unnoticed, so a connection
        // is kept only with them.
        bus->subscribe(nameOwnerChangedRule(logindName).c_str(), &LogindSleepLock::onOwnerChanged,
                       this);
        // Stored only once the subscription stands: if that throws, the local connection is
        // destroyed and bus_ stays empty. The subscription holds a plain `this`, so the connection
        // must not outlive this object, which owns it.
        bus_ = std::move(bus);
        ++generation_;
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void LogindSleepLock::take(std::size_t which, const std::string& why) {
    try {
        auto call = bus_->methodCall(logindName, logindPath, managerInterface, "Inhibit");
        // A logind that is not running is reported as such; starting it is not the app's
        // business.
        check(sd_bus_message_set_auto_start(call.get(), 0), "sd_bus_message_set_auto_start");
        check(sd_bus_message_append(call.get(), "ssss", locks_[which].what, sleepLockTerms::who,
                                    why.c_str(), sleepLockTerms::mode),
              "sd_bus_message_append");
        // `why` travels with the call because wanted_ may change before the answer; the lock must
        // record the text logind was really given, or heldFor() and the check after a restart
        // would compare the wrong one.
        bus_->call(call.get(), [weak = weak_from_this(), which, generation = generation_,
                                why](BusReply answer) {
            if (auto self = weak.lock()) {
                self->taken(which, generation, std::move(answer), why);
            }
        });
        // Counted only after the call went out without throwing, since a call that was never sent
        // brings no answer to count down.
        ++calls_;
    } catch (const std::exception& failure) {
        setProblem("the sleep lock could not be taken: " +
                   sleepLockReason::oneLine(failure.what()));
        failed_ = true;
        notify();
    }
}

void LogindSleepLock::taken(std::size_t which, std::uint64_t generation, BusReply answer,
                            const std::string& why) {
    // An answer from an earlier connection must not touch calls_, which was set to 0 when that
    // connection was given up.
    if (generation != generation_) {
        return;
    }
    --calls_;
    Lock& lock = locks_[which];
    if (answer.ok()) {
        // Stays -1 unless the reply carries a descriptor; the read gives 0 at the end of the
        // message and a negative number on error, and both count as no lock.
        int received = -1;
        if (sd_bus_message_read(answer.reply.get(), "h", &received) <= 0) {
            setProblem("logind answered the sleep lock request with something other than a lock");
            failed_ = true;
        } else if (const int copy = fcntl(received, F_DUPFD_CLOEXEC, 3); copy < 0) {
            // The reply owns `received` and closes it when freed; a copy keeps the lock.
            setProblem("the sleep lock could not be kept: " + std::string(std::strerror(errno)));
            failed_ = true;
        } else {
            // The new lock is in hand before the old one goes.
            closeLock(lock);
            lock.descriptor = copy;
            lock.why = why;
            lock.held = true;
            watchLock(which);
        }
    } else if (sleepLockReason::meansDisconnected(answer.status)) {
        dropBus();
        // The connection broke under the call: one more try on a fresh one.
        failed_ = retriedFresh_;
        // Cleared only when both locks are held. The first break leaves failed_ false, so
        // reconcile() below connects again; a second break sets failed_ and ends the tries until
        // something clears it.
        retriedFresh_ = true;
        if (failed_) {
            setProblem(std::string(sleepLockReason::busUnreachable));
        }
    } else {
        setProblem(
            sleepLockReason::forFailedCall(answer.status, answer.errorName, answer.errorMessage),
            sleepLockReason::meansRefused(answer.status, answer.errorName));
        failed_ = true;
        if (answer.status == -ETIMEDOUT) {
            // With the default backoff of 30000 ms, a timeout at second 10 makes want() leave
            // failed_ set until second 40, unless logind's return or a lost lock or connection
            // clears it first.
            quietUntil_ = std::chrono::steady_clock::now() + timing_.backoff;
            // No welcome in all that time: the bus itself is mute, and the next try starts over.
            if (bus_ && !bus_->welcomed()) {
                setProblem(std::string(sleepLockReason::busUnreachable));
                bus_.reset();
                // The other lock's call may still be out on the connection just dropped; the new
                // number makes its answer stale, which is why calls_ can go to 0.
                ++generation_;
                calls_ = 0;
            }
        }
    }
    // Also true when a new `why` was refused but the old locks remain: sleep is still blocked, so
    // there is no problem to report, while failed_ stays set and keeps reconcile() from asking
    // again.
    if (calls_ == 0 && held()) {
        problem_.reset();
        refused_ = false;
        retriedFresh_ = false;
    }
    notify();
    reconcile();
}

int LogindSleepLock::onOwnerChanged(sd_bus_message* message, void* userdata, sd_bus_error*) {
    auto* self = static_cast<LogindSleepLock*>(userdata);
    const std::optional<bool> owned = nameOwnedAfter(message, logindName);
    if (!owned) {
        return 0;
    }
    const bool returned = *owned;
    // Handled after the bus has been processed, so that what follows may call the bus again.
    asio::post(self->context_, [weak = self->weak_from_this(), returned] {
        if (auto lock = weak.lock()) {
            returned ? lock->logindReturned() : lock->logindLeft();
        }
    });
    return 0;
}

// The descriptors stay open, so that a restarted logind can still list the locks, and nothing is
// asked until the name has an owner again.
void LogindSleepLock::logindLeft() {
    if (!std::any_of(locks_.begin(), locks_.end(), [](const Lock& lock) { return lock.held; })) {
        return;
    }
    for (auto& lock : locks_) {
        lock.held = false;
    }
    setProblem(std::string(sleepLockReason::logindNotRunning));
    notify();
}

void LogindSleepLock::logindReturned() {
    // A new logind deserves a new try at once.
    failed_ = false;
    quietUntil_ = {};
    const bool anyDescriptor = std::any_of(locks_.begin(), locks_.end(),
                                           [](const Lock& lock) { return lock.descriptor >= 0; });
    if (!anyDescriptor || !bus_) {
        reconcile();
        return;
    }
    // Held only if the new logind lists them: until it says so, the locks are not counted.
    if (std::any_of(locks_.begin(), locks_.end(), [](const Lock& lock) { return lock.held; })) {
        for (auto& lock : locks_) {
            lock.held = false;
        }
        setProblem(std::string(sleepLockReason::lockLost));
        notify();
    }
    try {
        auto call = bus_->methodCall(logindName, logindPath, managerInterface, "ListInhibitors");
        check(sd_bus_message_set_auto_start(call.get(), 0), "sd_bus_message_set_auto_start");
        bus_->call(call.get(),
                   [weak = weak_from_this(), generation = generation_](BusReply answer) {
                       if (auto self = weak.lock()) {
                           self->listed(generation, std::move(answer));
                       }
                   });
        ++calls_;
    } catch (const std::exception&) {
        // listed() counts one call down, so the call that failed to go out is counted first. The
        // made-up error leaves the listing empty, and both locks are closed and taken anew.
        ++calls_;
        listed(generation_, BusReply{nullptr, -EIO, "", ""});
    }
}

void LogindSleepLock::listed(std::uint64_t generation, BusReply answer) {
    if (generation != generation_) {
        return;
    }
    --calls_;
    std::vector<InhibitorEntry> entries;
    if (answer.ok()) {
        try {
            entries = readInhibitors(answer.reply.get());
        } catch (const std::exception&) {
            // Unknown counts as not held, and new locks are taken.
        }
    }
    const auto pid = static_cast<std::uint32_t>(getpid());
    // Each lock is judged by itself: if only one is listed, the other alone is closed, and
    // reconcile() takes just that one again.
    for (auto& lock : locks_) {
        if (lock.descriptor >= 0 && listsOurSleepLock(entries, lock.what, lock.why, pid)) {
            lock.held = true;
        } else {
            closeLock(lock);
            lock.held = false;
            setProblem(std::string(sleepLockReason::lockLost));
        }
    }
    if (held()) {
        problem_.reset();
    }
    notify();
    reconcile();
}

void LogindSleepLock::watchLock(std::size_t which) {
    Lock& lock = locks_[which];
    // The watch closes the descriptor it owns, so it gets one of its own. Numbering from 3 keeps
    // the copy off the standard streams, and close-on-exec keeps it out of programs started later,
    // which would hold the lock open. Without a copy the lock still holds, but its loss shows only
    // through the bus.
    const int copy = fcntl(lock.descriptor, F_DUPFD_CLOEXEC, 3);
    if (copy < 0) {
        return;
    }
    std::error_code error;
    lock.watch.assign(copy, error);
    // A failed assign does not take the copy over, so it has to be closed by hand.
    if (error) {
        ::close(copy);
        return;
    }
    // logind closing its end of the lock's pipe shows as an error on ours.
    lock.watch.async_wait(asio::posix::stream_descriptor::wait_error,
                          [weak = weak_from_this(), which](const std::error_code& failed) {
                              // Closing the watch ends the wait with an error, so a lock closed on
                              // purpose is not reported as dropped.
                              if (failed) {
                                  return;
                              }
                              if (auto self = weak.lock()) {
                                  self->lockDropped(which);
                              }
                          });
}

void LogindSleepLock::lockDropped(std::size_t which) {
    Lock& lock = locks_[which];
    if (lock.descriptor < 0) {
        return;
    }
    closeLock(lock);
    lock.held = false;
    setProblem(std::string(sleepLockReason::lockLost));
    failed_ = false;
    notify();
    reconcile();
}

void LogindSleepLock::connectionEnded() {
    dropBus();
    // Allows one new connection at once; if that cannot be made, reconcile() sets failed_ again
    // and the tries stop there.
    failed_ = false;
    notify();
    reconcile();
}

void LogindSleepLock::dropBus() {
    bus_.reset();
    ++generation_;
    calls_ = 0;
    // Without the bus there is no knowing whether logind still has the locks, so they are
    // given back and taken anew on a new connection.
    if (anyOpen()) {
        lose(sleepLockReason::lockLost);
    }
}

void LogindSleepLock::lose(std::string_view why) {
    for (auto& lock : locks_) {
        closeLock(lock);
        lock.held = false;
    }
    setProblem(std::string(why));
}

// Both the descriptor and the watch's copy keep the lock's pipe open, and logind releases the lock
// only when the last copy is closed. Works on a lock that is already closed, and leaves `held` to
// the caller.
void LogindSleepLock::closeLock(Lock& lock) {
    std::error_code ignored;
    lock.watch.close(ignored);
    if (lock.descriptor >= 0) {
        ::close(lock.descriptor);
    }
    lock.descriptor = -1;
}

// Sets both fields together, so that a refusal does not outlast its text when another problem
// replaces it.
void LogindSleepLock::setProblem(std::string text, bool refused) {
    problem_ = std::move(text);
    refused_ = refused;
}

void LogindSleepLock::notify() {
    notifyLater(context_, weak_from_this(), &LogindSleepLock::changed_);
}

} // namespace orvanta
