/*
 * Plays the desktop's screen saver on a given bus: the constructor connects, exports the object
 * and takes the name, then a thread of its own handles the calls. Cookies and unanswered messages
 * are touched by that thread alone until the destructor has joined it, while the record of calls
 * is shared with the test under mutex_.
 */
#include "FakeScreenSaver.h"

#include <system_error>

namespace orvanta::test {

namespace {

// sd-bus returns failures as negative errno values, so -r is the error code: -2 becomes ENOENT.
void check(int r, const char* what) {
    if (r < 0)
        throw std::system_error(-r, std::generic_category(), what);
}

} // namespace

FakeScreenSaver::FakeScreenSaver(const std::string& address, bool answers) : answers_(answers) {
    check(sd_bus_new(&bus_), "sd_bus_new");
    check(sd_bus_set_address(bus_, address.c_str()), "sd_bus_set_address");
    check(sd_bus_set_bus_client(bus_, 1), "sd_bus_set_bus_client");
    check(sd_bus_start(bus_), "sd_bus_start");
    static const sd_bus_vtable vtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("Inhibit", "ss", "u", &FakeScreenSaver::inhibit, 0),
        SD_BUS_METHOD("UnInhibit", "u", "", &FakeScreenSaver::unInhibit, 0),
        SD_BUS_VTABLE_END,
    };
    // The object is in place before the name is taken, so a caller that finds the name finds the
    // methods too.
    check(sd_bus_add_object_vtable(bus_, nullptr, "/org/freedesktop/ScreenSaver",
                                   "org.freedesktop.ScreenSaver", vtable, this),
          "sd_bus_add_object_vtable");
    check(sd_bus_request_name(bus_, "org.freedesktop.ScreenSaver", 0), "sd_bus_request_name");
    thread_ = std::thread([this] { serve(); });
}

FakeScreenSaver::~FakeScreenSaver() {
    // The thread is joined before anything is released, because it uses the bus and the unanswered
    // list without a lock.
    stopping_ = true;
    thread_.join();
    for (auto* message : unanswered_)
        sd_bus_message_unref(message);
    sd_bus_close_unref(bus_);
}

std::vector<std::string> FakeScreenSaver::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

void FakeScreenSaver::record(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
}

int FakeScreenSaver::inhibit(sd_bus_message* message, void* userdata, sd_bus_error*) {
    auto* self = static_cast<FakeScreenSaver*>(userdata);
    const char* application = nullptr;
    const char* reason = nullptr;
    check(sd_bus_message_read(message, "ss", &application, &reason), "read Inhibit");
    if (!self->answers_) {
        self->record(std::string("Inhibit ") + application + " " + reason + " -> no answer");
        // The extra reference keeps the message after this handler returns. Returning 1 marks the
        // call as handled, so sd-bus does not send an error reply itself.
        self->unanswered_.push_back(sd_bus_message_ref(message));
        return 1;
    }
    const std::uint32_t cookie = self->nextCookie_++;
    // Recorded before the reply, so a caller that has its cookie already finds the call in
    // calls().
    self->record(std::string("Inhibit ") + application + " " + reason + " -> " +
                 std::to_string(cookie));
    return sd_bus_reply_method_return(message, "u", cookie);
}

int FakeScreenSaver::unInhibit(sd_bus_message* message, void* userdata, sd_bus_error*) {
    auto* self = static_cast<FakeScreenSaver*>(userdata);
    std::uint32_t cookie = 0;
    check(sd_bus_message_read(message, "u", &cookie), "read UnInhibit");
    self->record("UnInhibit " + std::to_string(cookie));
    return sd_bus_reply_method_return(message, "");
}

void FakeScreenSaver::serve() {
    while (!stopping_) {
        const int r = sd_bus_process(bus_, nullptr);
        if (r < 0)
            return;
        // Something was processed and more may be queued, so look again before waiting.
        if (r > 0)
            continue;
        // Short waits, so that the destructor's request to stop is seen soon.
        if (sd_bus_wait(bus_, 20000) < 0)
            return;
    }
}

} // namespace orvanta::test
