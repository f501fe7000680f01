#include "AppDelivery.h"

#include "OpenFailure.h"
#include "platform/base/FileDescriptor.h"
#include "platform/base/LocalSocketAddress.h"
#include "platform/base/ReadableBefore.h"
#include "platform/urlhandler/UrlHandlerChannel.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace orvanta {

namespace {

std::string systemText(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

timeval asTimeval(std::chrono::milliseconds limit) {
    return {static_cast<time_t>(limit.count() / 1000),
            static_cast<suseconds_t>((limit.count() % 1000) * 1000)};
}

} // namespace

FileDescriptor connectToApp(const std::filesystem::path& socket) {
    const FileDescriptor folder(
        ::open(socket.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) {
        return FileDescriptor();
    }
    const sockaddr_un address = localSocketAddress(socket, folder.get());
    FileDescriptor connection(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (connection.get() < 0) {
        throw OpenFailure(systemText("cannot create a socket"));
    }
    // A connect waits while the app's listening queue is full; the limit bounds that wait,
    // and the writes after it.
    const timeval limit = asTimeval(handOverTimeLimit);
    ::setsockopt(connection.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
    int result = 0;
    do {
        result = ::connect(connection.get(), reinterpret_cast<const sockaddr*>(&address),
                           sizeof(address));
    } while (result != 0 && errno == EINTR);
    if (result == 0) {
        return connection;
    }
    if (errno == ENOENT || errno == ECONNREFUSED) {
        return FileDescriptor();
    }
    if (errno == EAGAIN || errno == ETIMEDOUT) {
        throw OpenFailure("Orvanta did not take the URL in time.");
    }
    throw OpenFailure(systemText("cannot reach Orvanta on " + socket.string()));
}

void handOver(FileDescriptor connection, const std::string& frame) {
    std::size_t sent = 0;
    while (sent < frame.size()) {
        const ssize_t count =
            ::send(connection.get(), frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            throw OpenFailure("Orvanta did not take the URL in time.");
        }
        if (count < 0) {
            throw OpenFailure(systemText("cannot hand the URL to Orvanta"));
        }
        sent += static_cast<std::size_t>(count);
    }

    // The URL is Orvanta's now. Its answer is worth a short wait, so that the tool's first
    // look finds the receipt; without one in time the receipt is the tool's to wait for.
    if (!readableBefore(connection.get(), std::chrono::steady_clock::now() + answerWait)) {
        return;
    }
    char answer = 0;
    ssize_t count = 0;
    do {
        count = ::recv(connection.get(), &answer, 1, MSG_DONTWAIT);
    } while (count < 0 && errno == EINTR);
    if (count == 1 && answer == urlUnpublishedAnswer) {
        throw OpenFailure("Orvanta could not publish its answer.");
    }
    if (count == 0) {
        // The app took the frame and closed without a word: it refused the URL.
        throw OpenFailure("Orvanta closed the connection without answering.");
    }
}

} // namespace orvanta
