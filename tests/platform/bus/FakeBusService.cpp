/*
 * Plays desktop and login services on a private bus, so that tests can see what a client asked and
 * choose the answers. The constructor connects, serve() publishes an object, takes the name and
 * starts a thread, and from then on that thread alone processes the connection. Other threads hand
 * it work through run() and read the record through calls(), both under mutex_. The derived
 * services keep their own state beside this: cookies under a second mutex, locks without one
 * because they stay on the service's thread. Each service has to be stopped with leave() before
 * the members its handlers use are destroyed.
 */
#include "FakeBusService.h"

#include <algorithm>
#include <condition_variable>
#include <fcntl.h>
#include <poll.h>
#include <system_error>
#include <unistd.h>

namespace orvanta::test {

namespace {

// sd-bus reports failure as a negative errno value, which is turned positive here for the
// exception.
void check(int r, const char* what) {
    if (r < 0) {
        throw std::system_error(-r, std::generic_category(), what);
    }
}

} // namespace

FakeBusService::FakeBusService(const std::string& address, const std::string& name)
    : busName(name) {
    check(sd_bus_new(&connection), "sd_bus_new");
    check(sd_bus_set_address(connection, address.c_str()), "sd_bus_set_address");
    // Makes sd_bus_start() register with the bus daemon through Hello, without which no name could
    // be requested.
    check(sd_bus_set_bus_client(connection, 1), "sd_bus_set_bus_client");
    check(sd_bus_start(connection), "sd_bus_start");
}

FakeBusService::~FakeBusService() {
    // Does nothing if a derived destructor has already left. Once the thread is joined, no handler
    // can add to unanswered_ while it is released.
    leave();
    for (auto* message : unanswered_) {
        sd_bus_message_unref(message);
    }
}

int FakeBusService::leaveUnanswered(sd_bus_message* message, const std::string& call) {
    if (!call.empty()) {
        record(call + " -> no answer");
    }
    // sd-bus drops its own reference after the handler, so one is taken here. The 1 returned marks
    // the call as handled, which keeps sd-bus from answering with an error itself.
    unanswered_.push_back(sd_bus_message_ref(message));
    return 1;
}

int FakeBusService::refuse(sd_bus_error* error, const std::string& call, const char* text) {
    record(call + " -> refused");
    // The error keeps the pointer and not a copy, so `text` has to outlive the handler; callers
    // pass literals. The negative result makes sd-bus send the error as the reply.
    return sd_bus_error_set_const(error, "org.freedesktop.DBus.Error.AccessDenied", text);
}

// The object is added before the name is taken, so a client that sees the name finds the object
// too. The thread starts last because it may at once call handlers and betweenTurns(), which use
// the derived class. `this` becomes the handlers' userdata, and sd-bus keeps the pointer to
// `vtable`, hence the static tables.
void FakeBusService::serve(const char* path, const char* interface, const sd_bus_vtable* vtable) {
    check(sd_bus_add_object_vtable(connection, nullptr, path, interface, vtable, this),
          "sd_bus_add_object_vtable");
    check(sd_bus_request_name(connection, busName.c_str(), 0), "sd_bus_request_name");
    thread_ = std::thread([this] { loop(); });
}

// Joins the thread before closing, so that nothing still uses the connection. The null pointer
// left behind makes a second call harmless. Must not be called on the service's own thread, which
// would join itself.
void FakeBusService::leave() {
    if (!connection) {
        return;
    }
    stopping_ = true;
    if (thread_.joinable()) {
        thread_.join();
    }
    sd_bus_flush_close_unref(connection);
    connection = nullptr;
}

std::vector<std::string> FakeBusService::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

void FakeBusService::record(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
}

// The job refers to locals of this call, which is possible because the call does not return before
// the job has run. Must not be called on the service's thread, which would wait for itself;
// handlers there call noticeCloses() directly.
void FakeBusService::run(const std::function<void()>& work) {
    std::mutex doneMutex;
    std::condition_variable doneSignal;
    bool done = false;
    {
        std::unique_lock lock(mutex_);
        // A service whose bus has gone serves no more: the work is done here, alone.
        if (ended_) {
            // Released first because the work may call record(), which takes the same mutex.
            lock.unlock();
            work();
            return;
        }
        work_.push_back([&] {
            work();
            // Held through the notification, so that the waiting thread cannot return and destroy
            // the condition variable while it is still being notified.
            std::lock_guard doneLock(doneMutex);
            done = true;
            doneSignal.notify_one();
        });
    }
    std::unique_lock lock(doneMutex);
    doneSignal.wait(lock, [&] { return done; });
}

// Setting ended_ and taking the remaining jobs happen under one lock. A job is thus either in this
// last batch or its caller sees ended_ and runs it alone; no caller is left waiting.
void FakeBusService::loop() {
    serveTurns();
    std::vector<std::function<void()>> work;
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
        work.swap(work_);
    }
    for (auto& job : work) {
        job();
    }
}

// One turn runs the queued jobs, then betweenTurns(), then at most one step of bus processing. It
// ends when leave() asks for it or when the connection fails.
void FakeBusService::serveTurns() {
    while (!stopping_) {
        std::vector<std::function<void()>> work;
        {
            std::lock_guard lock(mutex_);
            // Taken out under the lock and run without it, since jobs may call record().
            work.swap(work_);
        }
        for (auto& job : work) {
            job();
        }
        betweenTurns();
        const int r = sd_bus_process(connection, nullptr);
        if (r < 0) {
            return;
        }
        // More messages may be ready, so the wait is skipped, but jobs and the request to stop
        // still get their turn.
        if (r > 0) {
            continue;
        }
        // Short waits, so that work and the request to stop are seen soon.
        if (sd_bus_wait(connection, 5000) < 0) {
            return;
        }
    }
}

FakeNameOwner::FakeNameOwner(const std::string& address, const std::string& name)
    : FakeBusService(address, name) {
    // serve() wants a table; an empty one adds no methods, and the name is what counts.
    static const sd_bus_vtable nothing[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_VTABLE_END,
    };
    serve("/", "org.orvanta.Test.Nothing", nothing);
}

FakeInhibitService::FakeInhibitService(const std::string& address, Kind kind, Answer answer)
    : FakeBusService(address, kind == Kind::screenSaver      ? "org.freedesktop.ScreenSaver"
                              : kind == Kind::sessionManager ? "org.gnome.SessionManager"
                                                             : "org.freedesktop.PowerManagement"),
      kind_(kind), answer_(answer) {
    // Shared by the screen saver and power management kinds. The session manager differs in its
    // arguments and in spelling the other member "Uninhibit".
    static const sd_bus_vtable applicationVtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("Inhibit", "ss", "u", &FakeInhibitService::inhibit, 0),
        SD_BUS_METHOD("UnInhibit", "u", "", &FakeInhibitService::giveBack, 0),
        SD_BUS_VTABLE_END,
    };
    static const sd_bus_vtable sessionManagerVtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("Inhibit", "susu", "u", &FakeInhibitService::inhibit, 0),
        SD_BUS_METHOD("Uninhibit", "u", "", &FakeInhibitService::giveBack, 0),
        SD_BUS_VTABLE_END,
    };
    switch (kind) {
    case Kind::screenSaver:
        serve("/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver", applicationVtable);
        break;
    case Kind::sessionManager:
        serve("/org/gnome/SessionManager", "org.gnome.SessionManager", sessionManagerVtable);
        break;
    case Kind::powerManagement:
        serve("/org/freedesktop/PowerManagement/Inhibit", "org.freedesktop.PowerManagement.Inhibit",
              applicationVtable);
        break;
    }
}

FakeInhibitService::~FakeInhibitService() {
    // Stops the thread while the cookies and their mutex still exist, as they are destroyed before
    // the base class destructor runs.
    leave();
}

std::size_t FakeInhibitService::held() const {
    std::lock_guard lock(heldMutex_);
    return cookies_.size();
}

// Reads the arguments in the order of the kind's signature and builds the line before choosing the
// answer, so refused and unanswered calls are recorded as well.
int FakeInhibitService::inhibit(sd_bus_message* message, void* userdata, sd_bus_error* error) {
    auto* self = static_cast<FakeInhibitService*>(userdata);
    const char* application = nullptr;
    const char* reason = nullptr;
    std::string call = "Inhibit ";
    if (self->kind_ == Kind::sessionManager) {
        std::uint32_t window = 0;
        std::uint32_t flags = 0;
        check(sd_bus_message_read(message, "susu", &application, &window, &reason, &flags),
              "read Inhibit");
        call += std::string(application) + " " + std::to_string(window) + " " + reason + " " +
                std::to_string(flags);
    } else {
        check(sd_bus_message_read(message, "ss", &application, &reason), "read Inhibit");
        call += std::string(application) + " " + reason;
    }
    switch (self->answer_) {
    case Answer::none:
        return self->leaveUnanswered(message, call);
    case Answer::refusal:
        return self->refuse(error, call, "Inhibiting is not allowed here");
    case Answer::cookie:
        break;
    }
    const std::uint32_t cookie = self->nextCookie_++;
    {
        std::lock_guard lock(self->heldMutex_);
        // Comes before the record and the reply, so a test that has seen either finds the cookie
        // counted by held().
        self->cookies_.push_back(cookie);
    }
    self->record(call + " -> " + std::to_string(cookie));
    return sd_bus_reply_method_return(message, "u", cookie);
}

// An unknown cookie removes nothing but is still recorded and answered. The member's name comes
// from the message, because the kinds spell it differently.
int FakeInhibitService::giveBack(sd_bus_message* message, void* userdata, sd_bus_error*) {
    auto* self = static_cast<FakeInhibitService*>(userdata);
    std::uint32_t cookie = 0;
    check(sd_bus_message_read(message, "u", &cookie), "read give-back");
    {
        std::lock_guard lock(self->heldMutex_);
        std::erase(self->cookies_, cookie);
    }
    self->record(std::string(sd_bus_message_get_member(message)) + " " + std::to_string(cookie));
    return sd_bus_reply_method_return(message, "");
}

FakeLogind::FakeLogind(const std::string& address, Answer answer)
    : FakeBusService(address, "org.freedesktop.login1"), answer_(answer) {
    static const sd_bus_vtable vtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("Inhibit", "ssss", "h", &FakeLogind::inhibit, 0),
        SD_BUS_METHOD("ListInhibitors", "", "a(ssssuu)", &FakeLogind::listInhibitors, 0),
        SD_BUS_VTABLE_END,
    };
    serve("/org/freedesktop/login1", "org.freedesktop.login1.Manager", vtable);
}

FakeLogind::~FakeLogind() {
    // The thread has to end before the descriptors are closed, since it polls them between turns.
    // Locks closed here leave no record.
    leave();
    for (const auto& lock : locks_) {
        ::close(lock.readEnd);
    }
}

void FakeLogind::setAnswer(Answer answer) {
    answer_ = answer;
}

std::size_t FakeLogind::openLocks() {
    std::size_t count = 0;
    // Looks for closes right away, so a lock its holder has just closed is not counted even if no
    // turn has noticed it yet.
    run([&] { count = noticeCloses(); });
    return count;
}

std::size_t FakeLogind::openIdleLocks() {
    std::size_t count = 0;
    run([&] {
        noticeCloses();
        // noticeCloses() returns the count for sleep, so the idle locks are counted separately,
        // after the closed ones are gone.
        count = open("idle");
    });
    return count;
}

std::size_t FakeLogind::open(const std::string& what) const {
    return static_cast<std::size_t>(std::count_if(
        locks_.begin(), locks_.end(), [&](const Lock& lock) { return lock.what == what; }));
}

// Runs as one job, so no ListInhibitors call is handled between the change of name and the change
// of the flags. The pipes stay open and openLocks() still counts them. A lock once unlisted stays
// so, even after a later restart that keeps locks.
void FakeLogind::restart(bool keepsLocks) {
    run([&] {
        sd_bus_release_name(connection, busName.c_str());
        for (auto& lock : locks_) {
            lock.listed = lock.listed && keepsLocks;
        }
        sd_bus_request_name(connection, busName.c_str(), 0);
    });
}

void FakeLogind::dropLocks() {
    run([&] {
        for (const auto& lock : locks_) {
            ::close(lock.readEnd);
            if (lock.what == "sleep") {
                record("dropped " + lock.why);
            }
        }
        // Forgotten at once, so the closed descriptors are not polled again and the holder's own
        // later close is not recorded.
        locks_.clear();
    });
}

void FakeLogind::betweenTurns() {
    noticeCloses();
}

// Polls each read end without waiting; POLLHUP means that no write end is open any more. The
// closes are recorded after the whole pass, with the count that remains: if two of three sleep
// locks closed since the last look, both lines say "(open: 1)".
std::size_t FakeLogind::noticeCloses() {
    std::vector<Lock> open;
    std::vector<std::string> closed;
    for (const auto& lock : locks_) {
        pollfd watched{lock.readEnd, POLLIN, 0};
        if (::poll(&watched, 1, 0) == 1 && (watched.revents & POLLHUP)) {
            ::close(lock.readEnd);
            if (lock.what == "sleep") {
                closed.push_back(lock.why);
            }
        } else {
            open.push_back(lock);
        }
    }
    locks_ = std::move(open);
    const std::size_t sleepLocks = this->open("sleep");
    for (const auto& why : closed) {
        record("closed " + why + " (open: " + std::to_string(sleepLocks) + ")");
    }
    return sleepLocks;
}

// The count in the record is taken before the new lock is added, so a first sleep lock gives
// "(open: 0)" and a second one taken while it is held gives "(open: 1)". For other locks `call`
// stays empty, which leaves them out of the record.
int FakeLogind::inhibit(sd_bus_message* message, void* userdata, sd_bus_error* error) {
    auto* self = static_cast<FakeLogind*>(userdata);
    const char* what = nullptr;
    const char* who = nullptr;
    const char* why = nullptr;
    const char* mode = nullptr;
    check(sd_bus_message_read(message, "ssss", &what, &who, &why, &mode), "read Inhibit");
    // Closes that happened before this call are told first, with what was open then.
    const std::size_t open = self->noticeCloses();
    const bool sleep = std::string(what) == "sleep";
    const std::string call =
        sleep ? std::string("Inhibit ") + why + " (open: " + std::to_string(open) + ")" : "";
    switch (self->answer_.load()) {
    case Answer::none:
        return self->leaveUnanswered(message, call);
    case Answer::refusal:
        // Any other lock goes on to be granted.
        if (sleep) {
            return self->refuse(error, call, "Permission denied");
        }
        break;
    case Answer::lock:
    case Answer::lockThenRestart:
        break;
    }
    // The fake keeps the read end and the client gets the write end. The fake's own copy of the
    // write end has to be closed after the reply, or the client's close would never show as
    // POLLHUP.
    int ends[2];
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        return -errno;
    }
    self->locks_.push_back(Lock{ends[0], what, why});
    if (sleep) {
        self->record(call);
    }
    // sd-bus sends a copy of the descriptor.
    const int r = sd_bus_reply_method_return(message, "h", ends[1]);
    ::close(ends[1]);
    if (sleep && self->answer_.load() == Answer::lockThenRestart) {
        // Reset before the name changes hands, so the next sleep lock is an ordinary one. Unlike
        // restart(), this leaves the locks listed.
        self->answer_ = Answer::lock;
        // The bus daemon sends the notices of the name right behind the answer.
        sd_bus_release_name(self->connection, self->busName.c_str());
        sd_bus_request_name(self->connection, self->busName.c_str(), 0);
    }
    return r;
}

// Looks for closes first, so a lock already given back is not listed. The holder's name and the
// mode are fixed values, not what the client sent.
int FakeLogind::listInhibitors(sd_bus_message* message, void* userdata, sd_bus_error*) {
    auto* self = static_cast<FakeLogind*>(userdata);
    self->noticeCloses();
    sd_bus_message* reply = nullptr;
    check(sd_bus_message_new_method_return(message, &reply), "new reply");
    check(sd_bus_message_open_container(reply, 'a', "(ssssuu)"), "open");
    for (const auto& lock : self->locks_) {
        if (!lock.listed) {
            continue;
        }
        check(sd_bus_message_append(reply, "(ssssuu)", lock.what.c_str(), "Orvanta",
                                    lock.why.c_str(), "block", static_cast<std::uint32_t>(getuid()),
                                    static_cast<std::uint32_t>(getpid())),
              "append");
    }
    check(sd_bus_message_close_container(reply), "close");
    // Without a bus argument the reply goes out on the connection its message belongs to; the
    // reference held here is then dropped.
    const int r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    self->record("ListInhibitors");
    return r;
}

} // namespace orvanta::test
