// Stands in for the system URL opener: hands an orvanta:// URL to the running app over its
// URL handler socket and returns once the app has answered.

#include "UrlHandlerChannel.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <optional>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::string_view usageLine = "usage: open -g [-a BUNDLE] URL\n";
// The app answers as soon as it has published; a longer silence means it is stuck.
constexpr int answerTimeLimitMilliseconds = 10000;

class OpenFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// The URL of `open -g [-a BUNDLE] URL`, options in any order, each once; none otherwise.
std::optional<std::string> urlArgument(const std::vector<std::string_view>& words) {
    bool background = false;
    bool application = false;
    std::size_t index = 0;
    while (index < words.size() && words[index].starts_with("-")) {
        if (words[index] == "-g" && !background) {
            background = true;
            ++index;
        } else if (words[index] == "-a" && !application && index + 1 < words.size() &&
                   !words[index + 1].empty()) {
            application = true;
            index += 2;
        } else {
            return std::nullopt;
        }
    }
    if (!background || index + 1 != words.size()) {
        return std::nullopt;
    }
    return std::string(words[index]);
}

int waitFor(int descriptor, short events, int milliseconds) {
    pollfd watched{descriptor, events, 0};
    int ready = 0;
    do {
        ready = ::poll(&watched, 1, milliseconds);
    } while (ready < 0 && errno == EINTR);
    return ready;
}

void handOver(const std::string& url) {
    const auto path = orvanta::urlHandlerSocketPath();
    std::string frame;
    try {
        frame = orvanta::urlFrame(url);
    } catch (const std::length_error&) {
        throw OpenFailure("the URL is too long.");
    }
    const std::string notRunning =
        "Orvanta is not running (nothing listens on " + path.string() + ").";
    struct Closer {
        int descriptor;
        ~Closer() {
            if (descriptor >= 0) {
                ::close(descriptor);
            }
        }
    };
    const Closer folder{::open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)};
    if (folder.descriptor < 0) {
        throw OpenFailure(notRunning);
    }
    const sockaddr_un address = orvanta::unixSocketAddressIn(folder.descriptor, path.parent_path(),
                                                             path.filename().native());
    const Closer connection{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    const int descriptor = connection.descriptor;
    if (descriptor < 0) {
        throw OpenFailure(std::string("cannot create a socket: ") + std::strerror(errno));
    }

    if (::connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        throw OpenFailure(notRunning);
    }
    std::size_t sent = 0;
    while (sent < frame.size()) {
        const ssize_t count =
            ::send(descriptor, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            throw OpenFailure(std::string("cannot hand the URL to Orvanta: ") +
                              std::strerror(errno));
        }
        sent += static_cast<std::size_t>(count);
    }
    if (waitFor(descriptor, POLLIN, answerTimeLimitMilliseconds) == 0) {
        throw OpenFailure("Orvanta did not answer.");
    }
    char answer = 0;
    ssize_t count = 0;
    do {
        count = ::recv(descriptor, &answer, 1, 0);
    } while (count < 0 && errno == EINTR);
    if (count == 1 && answer == orvanta::urlUnpublishedAnswer) {
        throw OpenFailure("Orvanta could not publish its answer.");
    }
    if (count != 1 || answer != orvanta::urlHandledAnswer) {
        throw OpenFailure("Orvanta closed the connection without answering.");
    }
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string_view> words(argv + (argc > 0 ? 1 : 0), argv + argc);
    const auto url = urlArgument(words);
    if (!url) {
        std::cerr << usageLine;
        return 1;
    }
    try {
        handOver(*url);
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "open: " << error.what() << "\n";
        return 1;
    }
}
