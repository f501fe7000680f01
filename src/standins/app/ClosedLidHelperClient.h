#pragma once

#include "protocol/HelperService.h"

#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace orvanta {

/// The app's client of the closed-lid helper, its side of the helper's socket: one SOCK_SEQPACKET
/// connection, opened when a renewal is due and kept while the helper keeps it, its replies read on
/// the app's event loop as they arrive. Nothing here blocks or throws: a helper that is not there
/// is simply tried again at the next renewal.
class ClosedLidHelperClient {
public:
    static constexpr std::chrono::seconds renewInterval{10};
    static constexpr double remainingSeconds = 20.0;
    static constexpr std::int64_t batteryLimit = 20;
    static constexpr bool onlyOnPower = false;

    /// Receives each reply: the call it answers, success and the reply word.
    using ReplyObserver = std::function<void(std::uint32_t, bool, const std::string&)>;

    ClosedLidHelperClient(asio::io_context& context,
                          std::string socketPath = ClosedLidConstants::socketPath(),
                          ReplyObserver observer = {});
    ~ClosedLidHelperClient();
    ClosedLidHelperClient(const ClosedLidHelperClient&) = delete;
    ClosedLidHelperClient& operator=(const ClosedLidHelperClient&) = delete;

    /// Connects when not connected and asks for the lease for another `remainingSeconds`.
    /// False when the request could not be handed to the helper.
    bool renew();
    /// Gives the lease back when connected, by a release or, when the helper cannot take one
    /// now, by closing the connection; nothing to do otherwise.
    void release();
    /// Reads every reply that has arrived; drops the connection when the helper ended it. The
    /// event loop calls this whenever the connection is readable.
    void readReplies();

    /// The connection; -1 when not connected.
    int descriptor() { return socket_.is_open() ? socket_.native_handle() : -1; }

private:
    bool connect();
    bool sendPacket(std::span<const std::uint8_t> packet);
    void disconnect();
    void watchReplies();

    std::string socketPath_;
    ReplyObserver observer_;
    asio::posix::stream_descriptor socket_;
    /// Counts connections, so that a wait that completed for an earlier one is not taken for
    /// the current one.
    std::uint64_t connection_ = 0;
    std::uint32_t nextCall_ = 1;
};

} // namespace orvanta
