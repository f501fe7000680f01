#include "BusConnection_linux.h"

#include "BusWatch_linux.h"

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <cerrno>
#include <system_error>

namespace orvanta {

namespace {

std::uint64_t microseconds(std::chrono::milliseconds duration) {
    const auto count = std::chrono::duration_cast<std::chrono::microseconds>(duration).count();
    return count > 0 ? static_cast<std::uint64_t>(count) : 0;
}

sdbus::Bus openBus(BusConnection::Which which) {
    sd_bus* bus = nullptr;
    // Connects the socket and sends the greeting; the welcome is read later, on the loop.
    const int r =
        which == BusConnection::Which::system ? sd_bus_open_system(&bus) : sd_bus_open_user(&bus);
    if (r < 0) {
        throw std::system_error(-r, std::generic_category(), "sd_bus_open");
    }
    return sdbus::Bus(bus);
}

BusReply failure(int status, const char* message) {
    BusReply reply;
    reply.status = status;
    reply.errorMessage = message;
    return reply;
}

} // namespace

struct BusConnection::Pending {
    Pending(BusConnection& connection, std::uint64_t number, Answer done)
        : owner(connection), id(number), answer(std::move(done)), expiry(connection.context_) {}
    BusConnection& owner;
    std::uint64_t id;
    Answer answer;
    /// For a reply after the limit, once `answer` has been told -ETIMEDOUT; see call().
    Answer late;
    bool timedOut = false;
    sdbus::Slot slot;
    asio::steady_timer expiry;
};

BusConnection::BusConnection(asio::io_context& context, Which which,
                             std::chrono::milliseconds limit, std::function<void()> ended)
    : context_(context), bus_(openBus(which)), limit_(limit), ended_(std::move(ended)),
      alive_(std::make_shared<BusConnection*>(this)) {
    // Calls that sd-bus makes on its own behalf (its greeting) get the same limit as ours.
    sd_bus_set_method_call_timeout(bus_.get(), microseconds(limit));
    watch_ = BusWatch::start(context, bus_.get(), [alive = alive_] {
        if (*alive) {
            (*alive)->connectionEnded();
        }
    });
}

BusConnection::~BusConnection() {
    *alive_ = nullptr;
    pending_.clear();
    if (watch_) {
        watch_->stop();
    }
}

bool BusConnection::welcomed() const {
    return sd_bus_is_ready(bus_.get()) > 0;
}

bool BusConnection::open() const {
    return sd_bus_is_open(bus_.get()) > 0;
}

sdbus::Message BusConnection::methodCall(const char* destination, const char* path,
                                         const char* interface, const char* member) const {
    sd_bus_message* message = nullptr;
    const int r =
        sd_bus_message_new_method_call(bus_.get(), &message, destination, path, interface, member);
    if (r < 0) {
        throw std::system_error(-r, std::generic_category(), "sd_bus_message_new_method_call");
    }
    return sdbus::Message(message);
}

void BusConnection::call(sd_bus_message* call, Answer answer, Answer late) {
    const std::uint64_t id = nextCall_++;
    auto pending = std::make_unique<Pending>(*this, id, std::move(answer));
    pending->late = std::move(late);
    // The bus's own time limit does not run before the welcome, so the loop keeps its own.
    pending->expiry.expires_after(limit_);
    pending->expiry.async_wait([alive = alive_, id](const std::error_code& error) {
        if (!error && *alive) {
            (*alive)->expired(id);
        }
    });
    const auto busLimit =
        pending->late ? limit_ + std::chrono::milliseconds(lateAnswerWait) : limit_;
    sd_bus_slot* slot = nullptr;
    // The pending call owns its slot, so the callback never outlives what it is given.
    const int r = sd_bus_call_async(bus_.get(), &slot, call, &BusConnection::onReply, pending.get(),
                                    microseconds(busLimit));
    pending->slot.reset(slot);
    pending_.emplace(id, std::move(pending));
    if (r < 0) {
        asio::post(context_, [alive = alive_, id, r] {
            if (*alive) {
                (*alive)->answer(id, failure(r, "the call could not be sent"));
            }
        });
    }
    watch_->kick();
}

int BusConnection::onReply(sd_bus_message* message, void* userdata, sd_bus_error*) {
    const auto& pending = *static_cast<Pending*>(userdata);
    BusReply reply;
    if (const sd_bus_error* error = sd_bus_message_get_error(message)) {
        const int code = sd_bus_message_get_errno(message);
        reply.status = code > 0 ? -code : -EIO;
        reply.errorName = error->name ? error->name : "";
        reply.errorMessage = error->message ? error->message : "";
    } else {
        reply.reply.reset(sd_bus_message_ref(message));
    }
    // Answered after sd-bus has finished processing: the answer may well free this connection.
    asio::post(pending.owner.context_,
               [alive = pending.owner.alive_, id = pending.id, reply = std::move(reply)]() mutable {
                   if (*alive) {
                       (*alive)->answer(id, std::move(reply));
                   }
               });
    return 0;
}

void BusConnection::answer(std::uint64_t id, BusReply reply) {
    const auto found = pending_.find(id);
    if (found == pending_.end()) {
        return;
    }
    auto pending = std::move(found->second);
    pending_.erase(found);
    if (pending->timedOut) {
        pending->late(std::move(reply));
        return;
    }
    pending->answer(std::move(reply));
}

void BusConnection::expired(std::uint64_t id) {
    const auto found = pending_.find(id);
    if (found == pending_.end()) {
        return;
    }
    if (!found->second->late) {
        answer(id, failure(-ETIMEDOUT, "no answer in time"));
        return;
    }
    // The call stays pending for its late reply; its caller hears of the time-out now.
    Pending& pending = *found->second;
    pending.timedOut = true;
    const Answer first = std::move(pending.answer);
    pending.answer = nullptr;
    first(failure(-ETIMEDOUT, "no answer in time"));
}

void BusConnection::subscribe(const char* rule, sd_bus_message_handler_t handler, void* userdata) {
    // A refused subscription only costs the notices; without an install handler of its own,
    // sd-bus would report it as a failure of the whole connection.
    auto ignoreRefusal = [](sd_bus_message*, void*, sd_bus_error*) { return 0; };
    const int r =
        sd_bus_add_match_async(bus_.get(), nullptr, rule, handler, ignoreRefusal, userdata);
    if (r < 0) {
        throw std::system_error(-r, std::generic_category(), "sd_bus_add_match_async");
    }
    watch_->kick();
}

void BusConnection::connectionEnded() {
    auto alive = alive_;
    auto pending = std::move(pending_);
    pending_.clear();
    for (auto& [id, call] : pending) {
        call->slot.reset();
        call->expiry.cancel();
    }
    for (auto& [id, call] : pending) {
        // A call that has had its answer (a time-out) waits for nothing more: what a peer
        // granted on this connection goes with it.
        if (call->timedOut) {
            continue;
        }
        call->answer(failure(-ECONNRESET, "the bus connection ended"));
        if (!*alive) {
            return;
        }
    }
    if (auto ended = std::move(ended_)) {
        ended_ = nullptr;
        ended();
    }
}

} // namespace orvanta
