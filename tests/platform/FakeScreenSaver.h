#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <systemd/sd-bus.h>
#include <thread>
#include <vector>

namespace orvanta::test {

/// org.freedesktop.ScreenSaver on a test's own session bus, served from a thread of its own.
/// It records what it was asked, e.g. "Inhibit Orvanta why -> 1" and "UnInhibit 1".
class FakeScreenSaver {
public:
    /// With `answers` false it takes every Inhibit call and never answers it.
    FakeScreenSaver(const std::string& address, bool answers = true);
    ~FakeScreenSaver();
    FakeScreenSaver(const FakeScreenSaver&) = delete;
    FakeScreenSaver& operator=(const FakeScreenSaver&) = delete;

    std::vector<std::string> calls() const;

private:
    static int inhibit(sd_bus_message* message, void* userdata, sd_bus_error* error);
    static int unInhibit(sd_bus_message* message, void* userdata, sd_bus_error* error);
    void record(std::string call);
    void serve();

    sd_bus* bus_ = nullptr;
    bool answers_;
    std::uint32_t nextCookie_ = 1;
    std::vector<sd_bus_message*> unanswered_;
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

} // namespace orvanta::test
