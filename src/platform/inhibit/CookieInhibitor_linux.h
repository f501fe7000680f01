#pragma once

#include "SleepInhibitor.h"
#include "platform/bus/BusConnection_linux.h"

#include <asio/io_context.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace orvanta {

/// A desktop service on the session bus that hands out an inhibition cookie: its name, object,
/// interface, the member that gives the cookie back, and the arguments of its Inhibit.
struct CookieService {
    const char* name;
    const char* path;
    const char* interface;
    const char* giveBack;
    /// How a person calls it in a status line, e.g. "the desktop session".
    const char* shownAs;
    /// Appends Inhibit's arguments for `why` and `flags` to `call`; returns sd-bus's result.
    int (*appendInhibit)(sd_bus_message* call, const char* why, std::uint32_t flags);
};

/// What to ask one service for.
struct CookieRequest {
    std::string why;
    std::uint32_t flags = 0;

    bool operator==(const CookieRequest&) const = default;
};

/// One service's cookie, held while wanted, on a session bus connection that its owner hands
/// in: follows the service's name (a cookie of an earlier owner counts for nothing), takes a new
/// cookie before giving back the old one, and leaves a service that did not answer alone for a
/// while. Never waits, never throws.
class CookieInhibitor : public std::enable_shared_from_this<CookieInhibitor> {
public:
    enum class Presence { unknown, absent, present };

    /// `changed` is called on the loop whenever what held(), presence() or problem() say may
    /// have changed. `context` outlives this.
    CookieInhibitor(asio::io_context& context, const CookieService& service,
                    std::function<void()> changed, InhibitorTiming timing);

    /// The connection to use from now on, or none once it has ended; cookies taken on an
    /// earlier one are void. `bus` outlives its use here, up to the next attach.
    void attach(BusConnection* bus);
    /// What to hold from now on. `askAgain`: a request that was refused is asked again (not a
    /// service that did not answer lately); otherwise only a new request is asked.
    void want(const std::optional<CookieRequest>& request, bool askAgain);

    Presence presence() const { return presence_; }
    bool held() const { return held_.has_value(); }
    /// The request the held cookie was taken for.
    std::optional<CookieRequest> heldRequest() const;
    /// The last attempt for what is wanted failed.
    bool failed() const { return failed_; }
    /// Whether the service's owner is known and no call for a cookie is under way.
    bool settled() const { return !bus_ || (presence_ != Presence::unknown && !asking_); }
    /// Why no cookie is held while one is wanted, in words a person understands.
    std::string problem() const;

private:
    struct Held {
        std::uint32_t cookie;
        CookieRequest request;
    };
    static int onOwnerChanged(sd_bus_message* message, void* userdata, sd_bus_error*);
    void askOwner();
    void ownerIs(Presence presence, bool fromSignal);
    /// Forgets the cookie held, the call under way and the failure: none of them hold for
    /// another connection or another owner.
    void forgetHeld();
    void reconcile();
    void inhibit(const CookieRequest& request);
    void answered(std::uint64_t generation, const CookieRequest& request, BusReply answer);
    /// The reply to an Inhibit that had timed out: its cookie is given back.
    void answeredLate(std::uint64_t generation, BusReply answer);
    std::string answeredTooLate() const;
    void giveBack(std::uint32_t cookie);
    void notify();

    asio::io_context& context_;
    const CookieService& service_;
    std::function<void()> changed_;
    InhibitorTiming timing_;
    BusConnection* bus_ = nullptr;
    // Counts connections and owners, so that an answer meant for an earlier one is not taken
    // for the current one.
    std::uint64_t generation_ = 0;
    Presence presence_ = Presence::unknown;
    std::optional<CookieRequest> wanted_;
    std::optional<Held> held_;
    bool asking_ = false;
    bool failed_ = false;
    /// A reply came after its call had timed out, since the last cookie taken in time.
    bool answersLate_ = false;
    std::optional<std::string> problem_;
    std::chrono::steady_clock::time_point quietUntil_{};
};

} // namespace orvanta
