#pragma once

#include "BusConnection_linux.h"

#include <asio/io_context.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace orvanta {

/// The desktop's screen saver kept off through org.freedesktop.ScreenSaver on the session bus.
/// Best effort: without a session bus or such a service nothing happens, and nothing is said.
class ScreenSaverInhibition : public std::enable_shared_from_this<ScreenSaverInhibition> {
public:
    static constexpr std::chrono::milliseconds callLimit{500};

    /// `context` outlives this.
    explicit ScreenSaverInhibition(asio::io_context& context);
    ScreenSaverInhibition(const ScreenSaverInhibition&) = delete;
    ScreenSaverInhibition& operator=(const ScreenSaverInhibition&) = delete;

    /// Keeps the screen saver off for `why`; a new reason takes a new cookie before the old one
    /// is given back. Never throws.
    void hold(const std::string& why);
    /// Gives the cookie back. Never throws.
    void release();
    bool held() const { return cookie_.has_value(); }

private:
    void connect();
    std::optional<std::uint32_t> inhibit(const std::string& why);
    void unInhibit(std::uint32_t cookie);

    asio::io_context& context_;
    // The service ties the cookie to this connection, so it stays open while the cookie is held.
    std::unique_ptr<BusConnection> bus_;
    std::optional<std::uint32_t> cookie_;
    std::string why_;
};

} // namespace orvanta
