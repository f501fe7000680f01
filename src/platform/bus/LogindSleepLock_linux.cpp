#include "LogindSleepLock_linux.h"

#include "InhibitorListing.h"
#include "NameOwnerChanged_linux.h"
#include "SleepLockReason.h"
#include "SleepLockTerms.h"

#include <asio/post.hpp>
#include <cerrno>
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
        entry.what = what;
        entry.who = who;
        entry.why = why;
        entry.mode = mode;
        entries.push_back(std::move(entry));
    }
    return entries;
}

} // namespace

LogindSleepLock::LogindSleepLock(asio::io_context& context, std::function<void()> changed,
                                 InhibitorTiming timing)
    : context_(context), changed_(std::move(changed)), timing_(timing), lockWatch_(context) {}

LogindSleepLock::~LogindSleepLock() {
    closeLock();
}

void LogindSleepLock::want(const std::optional<std::string>& why) {
    // A logind that did not answer is left alone for a while, whatever is asked meanwhile.
    if (std::chrono::steady_clock::now() >= quietUntil_) {
        failed_ = false;
    }
    wanted_ = why;
    reconcile();
}

std::string LogindSleepLock::problem() const {
    if (held_) {
        return "";
    }
    return problem_.value_or(std::string(sleepLockReason::lockBeingTaken));
}

void LogindSleepLock::reconcile() {
    // One call at a time; its answer reconciles again.
    if (taking_ || checking_) {
        return;
    }
    if (!wanted_) {
        if (lock_ >= 0 || held_) {
            closeLock();
            held_ = false;
            notify();
        }
        problem_.reset();
        return;
    }
    if ((held_ && lockWhy_ == *wanted_) || failed_) {
        return;
    }
    if (!connect()) {
        problem_ = std::string(sleepLockReason::busUnreachable);
        failed_ = true;
        notify();
        return;
    }
    take(*wanted_);
}

bool LogindSleepLock::connect() {
    if (bus_ && bus_->open()) {
        return true;
    }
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
        bus_ = std::move(bus);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void LogindSleepLock::take(const std::string& why) {
    try {
        auto call = bus_->methodCall(logindName, logindPath, managerInterface, "Inhibit");
        // A logind that is not running is reported as such; starting it is not the app's
        // business.
        check(sd_bus_message_set_auto_start(call.get(), 0), "sd_bus_message_set_auto_start");
        check(sd_bus_message_append(call.get(), "ssss", sleepLockTerms::what, sleepLockTerms::who,
                                    why.c_str(), sleepLockTerms::mode),
              "sd_bus_message_append");
        taking_ = true;
        bus_->call(call.get(), [weak = weak_from_this(), why](BusReply answer) {
            if (auto self = weak.lock()) {
                self->taken(std::move(answer), why);
            }
        });
    } catch (const std::exception& failure) {
        problem_ = "the sleep lock could not be taken: " + sleepLockReason::oneLine(failure.what());
        failed_ = true;
        notify();
    }
}

void LogindSleepLock::taken(BusReply answer, const std::string& why) {
    taking_ = false;
    if (answer.ok()) {
        int received = -1;
        if (sd_bus_message_read(answer.reply.get(), "h", &received) <= 0) {
            problem_ = "logind answered the sleep lock request with something other than a lock";
            failed_ = true;
        } else if (const int lock = fcntl(received, F_DUPFD_CLOEXEC, 3); lock < 0) {
            // The reply owns `received` and closes it when freed; a copy keeps the lock.
            problem_ = "the sleep lock could not be kept: " + std::string(std::strerror(errno));
            failed_ = true;
        } else {
            // The new lock is in hand before the old one goes.
            closeLock();
            lock_ = lock;
            lockWhy_ = why;
            held_ = true;
            problem_.reset();
            retriedFresh_ = false;
            watchLock();
        }
    } else if (sleepLockReason::meansDisconnected(answer.status)) {
        dropBus();
        // The connection broke under the call: one more try on a fresh one.
        failed_ = retriedFresh_;
        retriedFresh_ = true;
        if (failed_) {
            problem_ = std::string(sleepLockReason::busUnreachable);
        }
    } else {
        problem_ =
            sleepLockReason::forFailedCall(answer.status, answer.errorName, answer.errorMessage);
        failed_ = true;
        if (answer.status == -ETIMEDOUT) {
            quietUntil_ = std::chrono::steady_clock::now() + timing_.backoff;
            // No welcome in all that time: the bus itself is mute, and the next try starts over.
            if (bus_ && !bus_->welcomed()) {
                problem_ = std::string(sleepLockReason::busUnreachable);
                bus_.reset();
            }
        }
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

void LogindSleepLock::logindLeft() {
    if (!held_) {
        return;
    }
    held_ = false;
    problem_ = std::string(sleepLockReason::logindNotRunning);
    notify();
}

void LogindSleepLock::logindReturned() {
    // A new logind deserves a new try at once.
    failed_ = false;
    quietUntil_ = {};
    if (lock_ < 0 || !bus_) {
        reconcile();
        return;
    }
    // Held only if the new logind lists it: until it says so, the lock is not counted.
    if (held_) {
        held_ = false;
        problem_ = std::string(sleepLockReason::lockLost);
        notify();
    }
    try {
        auto call = bus_->methodCall(logindName, logindPath, managerInterface, "ListInhibitors");
        check(sd_bus_message_set_auto_start(call.get(), 0), "sd_bus_message_set_auto_start");
        checking_ = true;
        bus_->call(call.get(), [weak = weak_from_this()](BusReply answer) {
            if (auto self = weak.lock()) {
                self->listed(std::move(answer));
            }
        });
    } catch (const std::exception&) {
        listed(BusReply{nullptr, -EIO, "", ""});
    }
}

void LogindSleepLock::listed(BusReply answer) {
    checking_ = false;
    bool ours = false;
    if (answer.ok() && lock_ >= 0) {
        try {
            ours = listsOurSleepLock(readInhibitors(answer.reply.get()), lockWhy_,
                                     static_cast<std::uint32_t>(getpid()));
        } catch (const std::exception&) {
            // Unknown counts as not held, and a new lock is taken.
        }
    }
    if (ours) {
        held_ = true;
        problem_.reset();
    } else {
        lose(sleepLockReason::lockLost);
    }
    notify();
    reconcile();
}

void LogindSleepLock::watchLock() {
    const int copy = fcntl(lock_, F_DUPFD_CLOEXEC, 3);
    if (copy < 0) {
        return;
    }
    std::error_code error;
    lockWatch_.assign(copy, error);
    if (error) {
        ::close(copy);
        return;
    }
    // logind closing its end of the lock's pipe shows as an error on ours.
    lockWatch_.async_wait(asio::posix::stream_descriptor::wait_error,
                          [weak = weak_from_this()](const std::error_code& failed) {
                              if (failed) {
                                  return;
                              }
                              if (auto self = weak.lock()) {
                                  self->lockDropped();
                              }
                          });
}

void LogindSleepLock::lockDropped() {
    if (lock_ < 0) {
        return;
    }
    lose(sleepLockReason::lockLost);
    failed_ = false;
    notify();
    reconcile();
}

void LogindSleepLock::connectionEnded() {
    dropBus();
    failed_ = false;
    notify();
    reconcile();
}

void LogindSleepLock::dropBus() {
    bus_.reset();
    taking_ = false;
    checking_ = false;
    // Without the bus there is no knowing whether logind still has the lock, so it is given
    // back and taken anew on a new connection.
    if (lock_ >= 0 || held_) {
        lose(sleepLockReason::lockLost);
    }
}

void LogindSleepLock::lose(std::string_view why) {
    closeLock();
    held_ = false;
    problem_ = std::string(why);
}

void LogindSleepLock::closeLock() {
    std::error_code ignored;
    lockWatch_.close(ignored);
    if (lock_ >= 0) {
        ::close(lock_);
    }
    lock_ = -1;
}

void LogindSleepLock::notify() {
    asio::post(context_, [weak = weak_from_this()] {
        if (auto self = weak.lock(); self && self->changed_) {
            self->changed_();
        }
    });
}

} // namespace orvanta
