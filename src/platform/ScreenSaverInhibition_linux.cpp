/*
 * Keeps at most one cookie from the desktop's screen saver service, together with the reason it
 * was taken for. Taking one opens the session bus on demand, asks for the cookie over it and
 * stores it only when the answer could be read. When the connection is lost, bus and cookie are
 * both cleared, so the next hold connects again and asks afresh even for an unchanged reason.
 */
#include "ScreenSaverInhibition_linux.h"

#include "DecodeUtf8.h"
#include "SleepLockTerms.h"

#include <exception>
#include <string_view>

namespace orvanta {

namespace {

constexpr const char* serviceName = "org.freedesktop.ScreenSaver";
constexpr const char* servicePath = "/org/freedesktop/ScreenSaver";

} // namespace

ScreenSaverInhibition::ScreenSaverInhibition(asio::io_context& context) : context_(context) {}

void ScreenSaverInhibition::hold(const std::string& why) {
    try {
        // The text is cut at the first NUL, because c_str() would end there on the bus anyway;
        // without one, find returns npos and the whole string is kept.
        const std::string text = decodeUtf8(std::string_view(why).substr(0, why.find('\0')));
        if (cookie_ && text == why_)
            return;
        const auto fresh = inhibit(text);
        // A failed request leaves the old cookie and its reason in place.
        if (!fresh)
            return;
        if (cookie_)
            unInhibit(*cookie_);
        cookie_ = fresh;
        why_ = text;
    } catch (const std::exception&) {
        // Best effort: the sleep lock is what keeps the machine awake.
    }
}

void ScreenSaverInhibition::release() {
    try {
        if (cookie_)
            unInhibit(*cookie_);
    } catch (const std::exception&) {
    }
    cookie_.reset();
    why_.clear();
}

void ScreenSaverInhibition::connect() {
    if (bus_)
        return;
    // Weak, because this object owns bus_ and bus_ keeps the callback: a shared pointer here would
    // be a cycle that never frees either.
    auto weak = weak_from_this();
    bus_ =
        std::make_unique<BusConnection>(context_, BusConnection::Which::session, callLimit, [weak] {
            // The service drops the cookies of a connection
            // that has gone.
            if (auto self = weak.lock()) {
                self->bus_.reset();
                self->cookie_.reset();
            }
        });
}

std::optional<std::uint32_t> ScreenSaverInhibition::inhibit(const std::string& why) {
    try {
        connect();
    } catch (const std::exception&) {
        return std::nullopt;
    }
    auto call = bus_->methodCall(serviceName, servicePath, serviceName, "Inhibit");
    if (sd_bus_message_append(call.get(), "ss", sleepLockTerms::who, why.c_str()) < 0)
        return std::nullopt;
    BusReply answer = bus_->call(call.get());
    std::uint32_t cookie = 0;
    // sd_bus_message_read returns 0 at the end of the message, so <= 0 also catches an answer
    // without a cookie.
    if (!answer.ok() || sd_bus_message_read(answer.reply.get(), "u", &cookie) <= 0)
        return std::nullopt;
    return cookie;
}

void ScreenSaverInhibition::unInhibit(std::uint32_t cookie) {
    // Without a connection the cookie has lapsed already, so none is opened just to return it.
    if (!bus_)
        return;
    auto call = bus_->methodCall(serviceName, servicePath, serviceName, "UnInhibit");
    if (sd_bus_message_append(call.get(), "u", cookie) < 0)
        return;
    bus_->call(call.get());
}

} // namespace orvanta
