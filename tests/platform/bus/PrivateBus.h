#pragma once

#include <filesystem>
#include <string>
#include <sys/types.h>

namespace orvanta::test {

/// A dbus-daemon of the test's own, listening in `folder`, with no services to start and a
/// policy that lets its clients own any name: a bus on which nothing of the machine runs.
class PrivateBus {
public:
    explicit PrivateBus(const std::filesystem::path& folder);
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    /// The address to give clients, e.g. in DBUS_SESSION_BUS_ADDRESS.
    const std::string& address() const { return address_; }

    /// Ends the daemon, and with it every connection to it.
    void stop();

private:
    std::string address_;
    pid_t pid_ = -1;
};

} // namespace orvanta::test
