#include "ReceiptReadNotice.h"
#include "UrlHandlerChannel.h"
#include "platform/base/DescriptorIo.h"
#include "platform/base/FileDescriptor.h"
#include "platform/base/LocalConnection.h"
#include "platform/base/LocalSocketAddress.h"
#include "platform/base/ReadableBefore.h"

#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>

namespace orvanta {

void tellReceiptRead(const std::filesystem::path& socket, std::string_view requestID,
                     std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    try {
        const FileDescriptor folder(
            ::open(socket.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (folder.get() < 0) {
            return;
        }
        const sockaddr_un address = localSocketAddress(socket, folder.get());
        const FileDescriptor connection(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (connection.get() < 0) {
            return;
        }
        // The limit bounds the connect, which waits while the app's listening queue is full,
        // and the write after it.
        if (connectWithin(connection.get(), address, limit) != 0 ||
            writeAll(connection.get(), receiptReadFrame(requestID), PeerGoneSignal::suppressed) !=
                0) {
            return;
        }
        // The answer byte, or the app's end: either way there is nothing more to wait for.
        readableBefore(connection.get(), deadline);
    } catch (const std::exception&) {
        // A socket path without an address: nothing can be told.
    }
}

} // namespace orvanta
