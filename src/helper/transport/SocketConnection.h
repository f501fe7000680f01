#pragma once

#include "ServiceConnection.h"
#include "platform/service/PeerProcess.h"
#include "protocol/HelperPacket.h"

#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvanta {

/// One accepted socket of the helper's service. Lives on its listener's thread; only the
/// replies come from elsewhere, and they are posted back there. Reads nothing until admitted.
class SocketConnection : public ServiceConnection,
                         public std::enable_shared_from_this<SocketConnection> {
public:
    using Forget = std::function<void(const std::shared_ptr<SocketConnection>&)>;

    /// Takes `fd`. `forget` drops the listener's hold on the connection once it has ended.
    /// `maximumPendingReplies` requests may await their replies; past that the connection stops
    /// reading until replies have gone out.
    SocketConnection(asio::io_context& context, int fd, uid_t uid,
                     std::size_t maximumPendingReplies, Forget forget);

    uid_t effectiveUserID() const override { return uid_; }
    void setCodeRequirement(std::string requirement) override {
        requirement_ = std::move(requirement);
    }
    void setExportedObject(std::shared_ptr<ClosedLidHelperProtocol> object) override {
        exported_ = std::move(object);
    }
    void setInvalidationHandler(std::function<void()> handler) override {
        invalidation_ = std::move(handler);
    }
    void setInterruptionHandler(std::function<void()> handler) override {
        interruption_ = std::move(handler);
    }
    void resume() override { resumed_ = true; }

    bool resumed() const { return resumed_; }
    /// Whether the delegate gave the connection something to deliver its requests to.
    bool exports() const { return exported_ != nullptr; }
    const std::optional<std::string>& codeRequirement() const { return requirement_; }
    int descriptor() { return socket_.native_handle(); }

    /// Starts serving the peer judged at admission; from now on every packet must come from
    /// that process, still running the image that was judged.
    void admitted(PeerProcess peer);

    /// Closes without any handler: the delegate did not accept the connection.
    void discard();

    /// The end of the connection: closes it once and runs its end-of-connection handlers.
    void end(bool interrupted);

private:
    bool full() const;
    void scheduleRead();
    void readRequest();
    void deliver(const RequestPacket& request);
    ClosedLidReply replyTo(std::uint32_t call);
    void sendReply(const ReplyPacket& reply);
    void flush();

    asio::io_context& context_;
    Forget forget_;
    asio::posix::stream_descriptor socket_;
    uid_t uid_;
    std::size_t maximumPendingReplies_;
    std::optional<std::string> requirement_;
    std::shared_ptr<ClosedLidHelperProtocol> exported_;
    std::function<void()> invalidation_;
    std::function<void()> interruption_;
    std::optional<PeerProcess> peer_;
    bool resumed_ = false;
    bool ended_ = false;
    /// A read is posted or waits for the socket.
    bool reading_ = false;
    bool waitingToWrite_ = false;
    std::size_t pending_ = 0;
    std::deque<std::vector<std::uint8_t>> outbound_;
};

} // namespace orvanta
