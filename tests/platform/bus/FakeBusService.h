#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <systemd/sd-bus.h>
#include <thread>
#include <vector>

namespace orvanta::test {

/// A service of a test's own on a private bus, served from a thread of its own: owns `name`
/// and records what it was asked, line by line. Work that touches its connection runs on
/// that thread (run()).
class FakeBusService {
public:
    FakeBusService(const std::string& address, const std::string& name);
    virtual ~FakeBusService();
    FakeBusService(const FakeBusService&) = delete;
    FakeBusService& operator=(const FakeBusService&) = delete;

    std::vector<std::string> calls() const;
    /// Leaves the bus for good, as a service that ends.
    void leave();

protected:
    /// Starts serving; call at the end of the derived constructor.
    void serve(const char* path, const char* interface, const sd_bus_vtable* vtable);
    /// Runs `work` on the service's thread and waits until it has run.
    void run(const std::function<void()>& work);
    void record(std::string call);
    /// Records `call` (unless empty) as left without an answer and keeps `message` unanswered
    /// for as long as the service lives, as a service that hangs; the method handler's result.
    int leaveUnanswered(sd_bus_message* message, const std::string& call);
    /// Records `call` as refused and refuses it with an AccessDenied error saying `text`; the
    /// method handler's result.
    int refuse(sd_bus_error* error, const std::string& call, const char* text);
    /// Called on the service's thread between two turns.
    virtual void betweenTurns() {}

    sd_bus* connection = nullptr;
    std::string busName;

private:
    void loop();
    void serveTurns();

    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
    std::vector<sd_bus_message*> unanswered_;
    std::vector<std::function<void()>> work_;
    bool ended_ = false;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

/// org.freedesktop.ScreenSaver, org.gnome.SessionManager or org.freedesktop.PowerManagement:
/// Inhibit gives a cookie, the give-back member takes it. Records e.g.
/// "Inhibit Orvanta why -> 1" (with " 0" before and the flags after `why` for the session
/// manager), "UnInhibit 1".
class FakeInhibitService : public FakeBusService {
public:
    enum class Kind { screenSaver, sessionManager, powerManagement };
    enum class Answer { cookie, none, refusal };

    FakeInhibitService(const std::string& address, Kind kind, Answer answer = Answer::cookie);
    ~FakeInhibitService() override;

    /// Cookies handed out and not given back.
    std::size_t held() const;

private:
    static int inhibit(sd_bus_message* message, void* userdata, sd_bus_error* error);
    static int giveBack(sd_bus_message* message, void* userdata, sd_bus_error* error);

    Kind kind_;
    Answer answer_;
    std::uint32_t nextCookie_ = 1;
    std::vector<std::uint32_t> cookies_;
    mutable std::mutex heldMutex_;
};

/// Owns `name` and serves nothing: a desktop's service that the app only follows on the bus.
class FakeNameOwner : public FakeBusService {
public:
    FakeNameOwner(const std::string& address, const std::string& name);
};

/// org.freedesktop.login1's Inhibit and ListInhibitors, for what a real logind cannot be made
/// to show: the moment between two locks, and a logind that forgets. A lock is a pipe whose
/// read end the fake keeps; the tests' inhibitor runs in this process, so the fake lists its
/// locks under this process's id. Records what happens to the locks on "sleep", e.g.
/// "Inhibit why (open: 1)" and "closed why (open: 0)"; the locks on "idle", which Debian's
/// policy grants to anyone, it keeps without a record (openIdleLocks() counts them) and grants
/// even when it refuses the sleep lock, as logind does for a user outside a local session.
class FakeLogind : public FakeBusService {
public:
    /// `lockThenRestart`: a lock, and right behind its answer the name given up and taken again
    /// (once; `lock` after that).
    enum class Answer { lock, none, refusal, lockThenRestart };

    explicit FakeLogind(const std::string& address, Answer answer = Answer::lock);
    ~FakeLogind() override;

    void setAnswer(Answer answer);
    /// Locks on sleep whose holder has not closed them.
    std::size_t openLocks();
    /// Locks on idle whose holder has not closed them.
    std::size_t openIdleLocks();
    /// Gives up the name and takes it again, listing the locks it had only when `keepsLocks`.
    void restart(bool keepsLocks);
    /// Closes its end of every lock, as logind does with a lock it ends.
    void dropLocks();

private:
    struct Lock {
        int readEnd;
        std::string what;
        std::string why;
        bool listed = true;
    };
    static int inhibit(sd_bus_message* message, void* userdata, sd_bus_error* error);
    static int listInhibitors(sd_bus_message* message, void* userdata, sd_bus_error* error);
    void betweenTurns() override;
    /// Records and forgets the locks whose holder closed them; how many on sleep stay open.
    std::size_t noticeCloses();
    std::size_t open(const std::string& what) const;

    std::atomic<Answer> answer_;
    std::vector<Lock> locks_;
};

} // namespace orvanta::test
