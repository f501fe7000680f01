#include "ReceiptReadNotice.h"
#include "UrlHandlerChannel.h"
#include "platform/base/FileDescriptor.h"
#include "platform/base/LocalSocketAddress.h"
#include "platform/base/ReadableBefore.h"

#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>

namespace orvanta {

namespace {

timeval asTimeval(std::chrono::milliseconds limit) {
    return {static_cast<time_t>(limit.count() / 1000),
            static_cast<suseconds_t>((limit.count() % 1000) * 1000)};
}

} // namespace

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
        const timeval bound = asTimeval(limit);
        ::setsockopt(connection.get(), SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof(bound));
        int result = 0;
        do {
            result = ::connect(connection.get(), reinterpret_cast<const sockaddr*>(&address),
                               sizeof(address));
        } while (result != 0 && errno == EINTR);
        if (result != 0) {
            return;
        }
        const std::string frame = receiptReadFrame(requestID);
        std::size_t sent = 0;
        while (sent < frame.size()) {
            const ssize_t count =
                ::send(connection.get(), frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
            if (count < 0 && errno == EINTR) {
                continue;
            }
            if (count <= 0) {
                return;
            }
            sent += static_cast<std::size_t>(count);
        }
        // The answer byte, or the app's end: either way there is nothing more to wait for.
        readableBefore(connection.get(), deadline);
    } catch (const std::exception&) {
        // A socket path without an address: nothing can be told.
    }
}

} // namespace orvanta
