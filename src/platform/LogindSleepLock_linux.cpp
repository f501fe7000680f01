/*
 * Asks logind over the system bus for a lock that lasts while its descriptor is open, and watches
 * whether logind still has it. hold goes through take, which connects on first need, sends the
 * request and stores a copy of the descriptor. Later news comes from the bus: a new owner of
 * logind's name leads to logindLeft or logindReturned, the end of the connection to
 * connectionEnded, and these tell the caller through reportLost. lock_ can stay open while held_
 * is false. The callbacks carry weak pointers, so the object must be owned by a shared_ptr.
 */
#include "LogindSleepLock_linux.h"

#include "DecodeUtf8.h"
#include "InhibitorListing.h"
#include "SleepLockReason.h"
#include "SleepLockTerms.h"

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
constexpr const char* ownerChangedRule =
    "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
    "interface='org.freedesktop.DBus',member='NameOwnerChanged',arg0='org.freedesktop.login1'";

// sd-bus calls return a negative errno on failure, so the sign is turned round: -EACCES is thrown
// as EACCES. Zero and above pass.
void check(int r, const char* what) {
    if (r < 0)
        throw std::system_error(-r, std::generic_category(), what);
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
        // The result is 0 at the end of the array and positive for an entry. The four strings
        // point into the reply, so the entry takes copies that outlive it.
        const int r = sd_bus_message_read(reply, "(ssssuu)", &what, &who, &why, &mode, &entry.uid,
                                          &entry.pid);
        check(r, "ListInhibitors");
        if (r == 0)
            break;
        entry.what = what;
        entry.who = who;
        entry.why = why;
        entry.mode = mode;
        entries.push_back(std::move(entry));
    }
    return entries;
}

} // namespace

LogindSleepLock::LogindSleepLock(asio::io_context& context, std::function<void()> lost)
    : context_(context), lost_(std::move(lost)) {}

LogindSleepLock::~LogindSleepLock() {
    closeLock();
}

std::optional<std::string> LogindSleepLock::hold(const std::string& why) {
    try {
        // D-Bus carries only well-formed UTF-8 without NUL; logind keeps what it is sent, and the
        // same text is what a check after a restart looks for.
        const std::string text = decodeUtf8(std::string_view(why).substr(0, why.find('\0')));
        // The lock already carries this text, so no bus call is made.
        if (held_ && text == lockWhy_)
            return std::nullopt;
        auto refusal = take(text);
        // take closes the old lock only after it has a new one, so a refusal with held_ still set
        // means the old lock goes on, under its old text.
        if (refusal && held_)
            return std::nullopt;
        return refusal;
    } catch (const std::exception& failure) {
        if (held_)
            return std::nullopt;
        return "the sleep lock could not be taken: " + sleepLockReason::oneLine(failure.what());
    } catch (...) {
        if (held_)
            return std::nullopt;
        return std::string("the sleep lock could not be taken");
    }
}

// The bus connection stays open, so logind's return is still noticed and the next hold need not
// connect again.
void LogindSleepLock::release() {
    closeLock();
    held_ = false;
}

void LogindSleepLock::connect() {
    if (bus_)
        return;
    try {
        // The callback must not keep this object alive, nor reach it once it is gone.
        auto weak = weak_from_this();
        bus_ = std::make_unique<BusConnection>(context_, BusConnection::Which::system, callLimit,
                                               [weak] {
                                                   if (auto self = weak.lock())
                                                       self->connectionEnded();
                                               });
    } catch (const std::system_error&) {
        bus_.reset();
        throw;
    }
    bus_->subscribe(ownerChangedRule, &LogindSleepLock::onOwnerChanged, this);
}

std::optional<std::string> LogindSleepLock::take(const std::string& why) {
    try {
        connect();
    } catch (const std::system_error&) {
        return std::string(sleepLockReason::busUnreachable);
    }
    auto call = bus_->methodCall(logindName, logindPath, managerInterface, "Inhibit");
    // A logind that is not running is reported as such; starting it is not the app's business.
    check(sd_bus_message_set_auto_start(call.get(), 0), "sd_bus_message_set_auto_start");
    check(sd_bus_message_append(call.get(), "ssss", sleepLockTerms::what, sleepLockTerms::who,
                                why.c_str(), sleepLockTerms::mode),
          "sd_bus_message_append");
    BusReply answer = bus_->call(call.get());
    if (!answer.ok()) {
        auto reason =
            sleepLockReason::forFailedCall(answer.status, answer.errorName, answer.errorMessage);
        // connectionEnded clears held_, so hold passes this reason on and does not count an old
        // lock as still held.
        if (sleepLockReason::meansDisconnected(answer.status))
            connectionEnded();
        return reason;
    }
    int received = -1;
    const int r = sd_bus_message_read(answer.reply.get(), "h", &received);
    if (r <= 0)
        return "logind answered the sleep lock request with something else than a lock";
    // The reply owns `received` and closes it when freed; a copy keeps the lock.
    const int lock = fcntl(received, F_DUPFD_CLOEXEC, 3);
    if (lock < 0)
        return "the sleep lock could not be kept: " + std::string(std::strerror(errno));
    // Closed only now that the new lock is in hand, so there is no moment without one. lockWhy_
    // keeps the text exactly as sent, because stillListed looks for it in logind's list.
    closeLock();
    lock_ = lock;
    lockWhy_ = why;
    held_ = true;
    return std::nullopt;
}

// Runs inside the bus's own processing, so it only reads the message and posts the work. A restart
// of logind normally arrives as two signals, first with an empty new owner, then with a filled
// one.
int LogindSleepLock::onOwnerChanged(sd_bus_message* message, void* userdata, sd_bus_error*) {
    auto* self = static_cast<LogindSleepLock*>(userdata);
    const char* name = nullptr;
    const char* oldOwner = nullptr;
    const char* newOwner = nullptr;
    if (sd_bus_message_read(message, "sss", &name, &oldOwner, &newOwner) < 0 ||
        std::strcmp(name, logindName) != 0)
        return 0;
    const bool returned = *newOwner != '\0';
    // Handled after the bus has been processed, so that the checks may call the bus again.
    asio::post(self->context_, [weak = self->weak_from_this(), returned] {
        if (auto lock = weak.lock())
            returned ? lock->logindReturned() : lock->logindLeft();
    });
    return 0;
}

// Only held_ changes. lock_ and lockWhy_ stay, so that logindReturned can ask the new logind about
// them.
void LogindSleepLock::logindLeft() {
    if (!held_)
        return;
    held_ = false;
    reportLost();
}

// Stays silent only if the lock counted as held before and is still listed. After logindLeft held_
// is already false, so the caller is told even when the lock survived; its next hold with the same
// text then returns at once. With no lock open nothing is asked, and the report lets the caller
// try again.
void LogindSleepLock::logindReturned() {
    const bool wasHeld = held_;
    held_ = false;
    if (lock_ >= 0) {
        bool listed = false;
        try {
            listed = stillListed();
        } catch (const std::exception&) {
            // Unknown is reported as not held, and the next hold takes a new lock.
        }
        held_ = listed;
        if (!listed)
            closeLock();
    }
    if (!(wasHeld && held_))
        reportLost();
}

// Looks for an entry with the last text sent and this process's id. A failed call counts as not
// listed, and a reply that cannot be read throws, which logindReturned treats the same way.
bool LogindSleepLock::stillListed() {
    if (!bus_)
        return false;
    auto call = bus_->methodCall(logindName, logindPath, managerInterface, "ListInhibitors");
    check(sd_bus_message_set_auto_start(call.get(), 0), "sd_bus_message_set_auto_start");
    BusReply answer = bus_->call(call.get());
    if (!answer.ok())
        return false;
    return listsOurSleepLock(readInhibitors(answer.reply.get()), lockWhy_,
                             static_cast<std::uint32_t>(getpid()));
}

// Reached from the bus callback and from a failed call in take. If both happen, the second run
// finds held_ false and reports nothing more.
void LogindSleepLock::connectionEnded() {
    const bool wasHeld = held_;
    bus_.reset();
    // Without the bus there is no knowing whether logind still has the lock, so it is given
    // back and taken anew on a new connection.
    closeLock();
    held_ = false;
    if (wasHeld)
        reportLost();
}

// Setting -1 makes a second call harmless. held_ is left to the callers, since take closes an old
// lock while it is about to hold a new one.
void LogindSleepLock::closeLock() {
    if (lock_ >= 0)
        ::close(lock_);
    lock_ = -1;
}

// Posted, not called directly, so that a hold made from lost_ does not run in the middle of take
// or connectionEnded.
void LogindSleepLock::reportLost() {
    asio::post(context_, [weak = weak_from_this()] {
        if (auto self = weak.lock(); self && self->lost_)
            self->lost_();
    });
}

} // namespace orvanta
