#include "AppDelivery.h"

#include "OpenFailure.h"
#include "platform/base/DescriptorIo.h"
#include "platform/base/FileDescriptor.h"
#include "platform/base/LocalConnection.h"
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

std::string systemText(const std::string& what, int error) {
    return what + ": " + std::strerror(error);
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
        throw OpenFailure(systemText("cannot create a socket", errno));
    }
    // A connect waits while the app's listening queue is full; the limit bounds that wait,
    // and the writes after it.
    const int error = connectWithin(connection.get(), address, handOverTimeLimit);
    if (error == 0) {
        return connection;
    }
    if (error == ENOENT || error == ECONNREFUSED) {
        return FileDescriptor();
    }
    if (error == EAGAIN || error == ETIMEDOUT) {
        throw OpenFailure("Orvanta did not take the URL in time.");
    }
    throw OpenFailure(systemText("cannot reach Orvanta on " + socket.string(), error));
}

void handOver(FileDescriptor connection, const std::string& frame) {
    const int error = writeAll(connection.get(), frame, PeerGoneSignal::suppressed);
    if (error == EAGAIN || error == EWOULDBLOCK) {
        throw OpenFailure("Orvanta did not take the URL in time.");
    }
    if (error != 0) {
        throw OpenFailure(systemText("cannot hand the URL to Orvanta", error));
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
