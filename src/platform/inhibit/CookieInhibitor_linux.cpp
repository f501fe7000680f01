/*
 * Keeps one service's cookie in line with what is wanted, driven by events on the loop. Attaching
 * a bus asks who owns the service's name, and the answer or a later owner signal sets the presence
 * and leads to reconcile, the one place that decides whether to ask, give back or do nothing.
 * Replies to Inhibit return there too, so a wish that changed in the meantime is acted on next.
 * Each callback carries the generation it was made under, and a new connection or owner raises the
 * number, which turns earlier answers away.
 */
#include "CookieInhibitor_linux.h"

#include "SleepLockReason.h"
#include "platform/base/NotifyLater.h"
#include "platform/bus/NameOwnerChanged_linux.h"

#include <asio/post.hpp>
#include <cerrno>
#include <exception>
#include <stdexcept>

namespace orvanta {

namespace {

constexpr const char* busName = "org.freedesktop.DBus";
constexpr const char* busPath = "/org/freedesktop/DBus";

} // namespace

CookieInhibitor::CookieInhibitor(asio::io_context& context, const CookieService& service,
                                 std::function<void()> changed, InhibitorTiming timing)
    : context_(context), service_(service), changed_(std::move(changed)), timing_(timing) {}

void CookieInhibitor::attach(BusConnection* bus) {
    ++generation_;
    bus_ = bus;
    // The service drops the cookies of a connection that has gone.
    forgetHeld();
    presence_ = bus ? Presence::unknown : Presence::absent;
    if (bus) {
        askOwner();
    }
    notify();
}

void CookieInhibitor::askOwner() {
    try {
        // Subscribed before asking, so that a change of owner between the two is not missed.
        // GetNameOwner only looks the name up and does not start the service.
        bus_->subscribe(nameOwnerChangedRule(service_.name).c_str(),
                        &CookieInhibitor::onOwnerChanged, this);
        auto call = bus_->methodCall(busName, busPath, busName, "GetNameOwner");
        if (sd_bus_message_append(call.get(), "s", service_.name) < 0) {
            throw std::runtime_error("GetNameOwner");
        }
        bus_->call(call.get(),
                   [weak = weak_from_this(), generation = generation_](BusReply answer) {
                       auto self = weak.lock();
                       if (!self || generation != self->generation_) {
                           return;
                       }
                       // No owner, no answer or no bus: nothing that could hold anything.
                       self->ownerIs(answer.ok() ? Presence::present : Presence::absent, false);
                   });
    } catch (const std::exception&) {
        presence_ = Presence::absent;
    }
}

int CookieInhibitor::onOwnerChanged(sd_bus_message* message, void* userdata, sd_bus_error*) {
    auto* self = static_cast<CookieInhibitor*>(userdata);
    const std::optional<bool> owned = nameOwnedAfter(message, self->service_.name);
    if (!owned) {
        return 0;
    }
    const Presence presence = *owned ? Presence::present : Presence::absent;
    // Acted on from the loop, after the bus callback has returned; the weak pointer covers an
    // inhibitor destroyed before then.
    asio::post(self->context_, [weak = self->weak_from_this(), presence] {
        if (auto inhibitor = weak.lock()) {
            inhibitor->ownerIs(presence, true);
        }
    });
    return 0;
}

// Callers raise generation_ first: with asking_ cleared a new call may go out, and the old call's
// answer must not be taken for its answer. wanted_ is kept, so the next owner is asked for the
// same thing.
void CookieInhibitor::forgetHeld() {
    held_.reset();
    asking_ = false;
    failed_ = false;
    answersLate_ = false;
    problem_.reset();
}

void CookieInhibitor::ownerIs(Presence presence, bool fromSignal) {
    // The first answer about the owner may come after a change of owner already told more.
    if (!fromSignal && presence_ != Presence::unknown) {
        return;
    }
    // Every change of owner is a new service: the old one's cookies and silence count for
    // nothing.
    ++generation_;
    presence_ = presence;
    forgetHeld();
    quietUntil_ = {};
    notify();
    reconcile();
}

void CookieInhibitor::want(const std::optional<CookieRequest>& request, bool askAgain) {
    // During the quiet time even a new request is only stored, and failed_ keeps reconcile from
    // sending it. With a backoff of 30 s, a want 10 s after the timeout sends nothing; one with
    // askAgain after 31 s does. No timer sends it in between.
    if ((askAgain || request != wanted_) && std::chrono::steady_clock::now() >= quietUntil_) {
        failed_ = false;
    }
    wanted_ = request;
    reconcile();
}

std::optional<CookieRequest> CookieInhibitor::heldRequest() const {
    if (!held_) {
        return std::nullopt;
    }
    return held_->request;
}

// want clears failed_ but not problem_, so the last reason stays readable while a retry is under
// way.
std::string CookieInhibitor::problem() const {
    if (held_) {
        return "";
    }
    if (problem_) {
        return *problem_;
    }
    return std::string(service_.shownAs) + " has not answered yet";
}

void CookieInhibitor::reconcile() {
    // One Inhibit at a time: a wish that changes while a call is out waits until answered comes
    // back here.
    if (!bus_ || asking_) {
        return;
    }
    if (!wanted_ || presence_ != Presence::present) {
        // Comes before the look at failed_, so a cookie no longer wanted is given back even after
        // a failed attempt to replace it.
        if (held_ && !wanted_) {
            giveBack(held_->cookie);
            held_.reset();
            notify();
        }
        return;
    }
    if ((held_ && held_->request == *wanted_) || failed_) {
        return;
    }
    inhibit(*wanted_);
}

void CookieInhibitor::inhibit(const CookieRequest& request) {
    try {
        auto call = bus_->methodCall(service_.name, service_.path, service_.interface, "Inhibit");
        // A service that is only followed may have no appendInhibit; nothing is ever wanted of it,
        // so reconcile does not get this far.
        if (service_.appendInhibit(call.get(), request.why.c_str(), request.flags) < 0) {
            throw std::runtime_error("Inhibit");
        }
        asking_ = true;
        bus_->call(
            call.get(),
            [weak = weak_from_this(), generation = generation_, request](BusReply answer) {
                if (auto self = weak.lock()) {
                    self->answered(generation, request, std::move(answer));
                }
            },
            [weak = weak_from_this(), generation = generation_](BusReply late) {
                if (auto self = weak.lock()) {
                    self->answeredLate(generation, std::move(late));
                }
            });
    } catch (const std::exception&) {
        failed_ = true;
        problem_ = std::string(service_.shownAs) + " cannot be asked to stay awake";
        notify();
    }
}

void CookieInhibitor::answered(std::uint64_t generation, const CookieRequest& request,
                               BusReply answer) {
    // A match also means that bus_ is still the connection the call went out on, so giveBack can
    // use it.
    if (generation != generation_) {
        return;
    }
    asking_ = false;
    std::uint32_t cookie = 0;
    const std::string who = service_.shownAs;
    if (answer.ok() && sd_bus_message_read(answer.reply.get(), "u", &cookie) > 0) {
        // The new cookie is in hand before the old one goes.
        if (held_) {
            giveBack(held_->cookie);
        }
        held_ = Held{cookie, request};
        problem_.reset();
        answersLate_ = false;
    } else {
        // held_ is left alone: when a changed request fails, the cookie of the earlier one stays
        // held.
        failed_ = true;
        if (answer.status == -ETIMEDOUT) {
            // Only a timeout starts the quiet time; after a refusal, want with askAgain may ask
            // again at once.
            quietUntil_ = std::chrono::steady_clock::now() + timing_.backoff;
            // A service known to answer late is told as such, so that each retry does not
            // change what the status and the log say twice.
            problem_ = answersLate_ ? answeredTooLate() : who + " did not answer in time";
        } else if (sleepLockReason::meansDisconnected(answer.status)) {
            problem_ = who + " cannot be reached";
        } else if (answer.ok()) {
            problem_ = who + " answered with something other than a cookie";
        } else {
            std::string said = sleepLockReason::oneLine(
                answer.errorMessage.empty() ? answer.errorName : answer.errorMessage);
            problem_ = who + " refused to stay awake: " + (said.empty() ? "no reason given" : said);
        }
    }
    notify();
    // If the wish was withdrawn while the call was out, the cookie just stored is given back here.
    reconcile();
}

// Leaves asking_ and failed_ as they are: the timeout has been dealt with in answered, and a newer
// call may be out by now.
void CookieInhibitor::answeredLate(std::uint64_t generation, BusReply answer) {
    std::uint32_t cookie = 0;
    // A cookie of an earlier owner went with it; on this connection and owner, the service
    // holds the cookie of a call that the app gave up on, and nobody else would give it back.
    if (generation != generation_ || !answer.ok() ||
        sd_bus_message_read(answer.reply.get(), "u", &cookie) <= 0) {
        return;
    }
    giveBack(cookie);
    answersLate_ = true;
    if (!held_) {
        problem_ = answeredTooLate();
        notify();
    }
}

std::string CookieInhibitor::answeredTooLate() const {
    return std::string(service_.shownAs) +
           " answered too late; what it granted was given back at once";
}

void CookieInhibitor::giveBack(std::uint32_t cookie) {
    try {
        auto call =
            bus_->methodCall(service_.name, service_.path, service_.interface, service_.giveBack);
        if (sd_bus_message_append(call.get(), "u", cookie) >= 0) {
            // Nothing waits for the reply: the cookie counts as gone once the call is sent.
            bus_->call(call.get(), [](BusReply) {});
        }
    } catch (const std::exception&) {
        // The cookie goes at the latest with the connection.
    }
}

void CookieInhibitor::notify() {
    notifyLater(context_, weak_from_this(), &CookieInhibitor::changed_);
}

} // namespace orvanta
