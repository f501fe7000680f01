#include "AppServer.h"

#include "AppDocuments.h"
#include "PreferencesFile.h"
#include "ReceiptMessages.h"
#include "RequestUrl.h"
#include "UrlHandlerChannel.h"
#include "Uuid.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <iostream>
#include <poll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace orvanta {

namespace {

using namespace std::chrono_literals;

constexpr std::size_t maximumConnections = 32;
constexpr auto connectionTimeLimit = 5s;
constexpr auto refreshInterval = 1s;
constexpr std::size_t frameHeaderSize = 4;

bool processExists(std::int32_t pid) {
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

void log(const std::string& line) {
    std::cerr << "orvanta-app: " << line << std::endl;
}

std::uint32_t frameLength(const std::string& received) {
    std::uint32_t length = 0;
    for (int byte = 3; byte >= 0; --byte) {
        length = (length << 8) | static_cast<unsigned char>(received[static_cast<size_t>(byte)]);
    }
    return length;
}

int millisecondsUntil(std::chrono::steady_clock::time_point when) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(when - std::chrono::steady_clock::now());
    return static_cast<int>(std::clamp<long long>(left.count(), 0, 1000));
}

} // namespace

ReferenceSeconds currentReferenceSeconds() {
    // 978307200 seconds lie between the Unix epoch and 2001-01-01T00:00:00Z.
    const auto sinceUnixEpoch =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch());
    return sinceUnixEpoch.count() - 978307200.0;
}

AppServer::AppServer(Paths paths)
    : paths_(std::move(paths)), listener_(paths_.socket), state_(processExists, randomUuidString),
      helper_(paths_.helperSocket, [this](std::uint32_t, bool success, const std::string& word) {
          // Only changes are worth a line: the helper answers every ten seconds.
          const std::string shown = (success ? "" : "refused: ") + word;
          if (shown != lastHelperWord_) {
              lastHelperWord_ = shown;
              log("closed-lid helper: " + receipt::shownText(shown));
          }
      }) {
    // Published before the socket appears, so whoever sees the path also sees the state.
    publish(std::nullopt);
    listener_.announce();
}

void AppServer::run(int signalDescriptor) {
    auto lastRefresh = std::chrono::steady_clock::now();
    for (;;) {
        std::vector<pollfd> watched;
        watched.push_back({signalDescriptor, POLLIN, 0});
        watched.push_back({listener_.descriptor(), POLLIN, 0});
        const int helperDescriptor = helper_.descriptor();
        watched.push_back({helperDescriptor, POLLIN, 0});
        for (const auto& connection : connections_) {
            watched.push_back({connection.descriptor, POLLIN, 0});
        }
        SteadyTime wake = lastRefresh + refreshInterval;
        if (renewing_) {
            wake = std::min(wake, nextRenewal_);
        }
        for (const auto& connection : connections_) {
            wake = std::min(wake, connection.deadline);
        }
        const int ready = ::poll(watched.data(), watched.size(), millisecondsUntil(wake));
        if (ready < 0 && errno != EINTR) {
            log(std::string("poll failed: ") + std::strerror(errno));
        }
        if (ready > 0 && (watched[0].revents & POLLIN) != 0) {
            signalfd_siginfo signal{};
            if (::read(signalDescriptor, &signal, sizeof(signal)) == sizeof(signal)) {
                break;
            }
        }

        const auto now = std::chrono::steady_clock::now();
        if (ready > 0 && watched[2].revents != 0) {
            helper_.readReplies();
        }
        // Connections are served in the order they came; those done with are closed.
        std::vector<Connection> open;
        for (std::size_t index = 0; index < connections_.size(); ++index) {
            Connection& connection = connections_[index];
            const short events = ready > 0 ? watched[3 + index].revents : 0;
            bool keep = true;
            if (events != 0) {
                keep = serve(connection);
            } else if (now >= connection.deadline) {
                keep = false;
            }
            if (keep) {
                open.push_back(std::move(connection));
            } else {
                ::close(connection.descriptor);
            }
        }
        connections_ = std::move(open);
        if (ready > 0 && (watched[1].revents & POLLIN) != 0) {
            acceptConnections();
        }
        if (now >= lastRefresh + refreshInterval) {
            lastRefresh = now;
            refresh();
        }
        followSession(std::chrono::steady_clock::now());
    }

    for (const auto& connection : connections_) {
        ::close(connection.descriptor);
    }
    connections_.clear();
    helper_.release();
    publish(std::nullopt, true);
}

void AppServer::acceptConnections() {
    for (;;) {
        const int descriptor =
            ::accept4(listener_.descriptor(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (descriptor < 0) {
            return;
        }
        if (connections_.size() >= maximumConnections) {
            ::close(descriptor);
            continue;
        }
        connections_.push_back(
            {descriptor, {}, std::chrono::steady_clock::now() + connectionTimeLimit});
    }
}

bool AppServer::serve(Connection& connection) {
    char buffer[16384];
    for (;;) {
        const std::size_t wanted =
            connection.received.size() < frameHeaderSize
                ? frameHeaderSize - connection.received.size()
                : frameHeaderSize + frameLength(connection.received) - connection.received.size();
        const ssize_t count =
            ::recv(connection.descriptor, buffer, std::min(wanted, sizeof(buffer)), 0);
        if (count < 0) {
            return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        }
        if (count == 0) {
            return false; // the opener gave up before the frame was whole
        }
        connection.received.append(buffer, static_cast<std::size_t>(count));
        if (connection.received.size() < frameHeaderSize) {
            continue;
        }
        const std::uint32_t length = frameLength(connection.received);
        if (length > maximumUrlLength) {
            log("refused a URL of " + std::to_string(length) + " bytes");
            return false;
        }
        if (connection.received.size() == frameHeaderSize + length) {
            // The opener returns as soon as it is answered, and the tool then looks for the
            // receipt: an answer that the receipt is there must not be given when it is not.
            const char answer =
                handleUrl(std::string_view(connection.received).substr(frameHeaderSize))
                    ? urlHandledAnswer
                    : urlUnpublishedAnswer;
            ::send(connection.descriptor, &answer, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            return false;
        }
    }
}

bool AppServer::handleUrl(std::string_view url) {
    const RequestUrl request = parseRequestUrl(url);
    if (!request.requestID) {
        log("ignored a request without an identifier: " + request.problem.value_or(""));
        refresh();
        return true;
    }
    ReceiptContent receipt;
    if (request.problem) {
        receipt = {false, *request.problem, std::nullopt};
    } else {
        try {
            receipt = state_.apply(commandFromRequest(request.host, request.items),
                                   currentReferenceSeconds());
        } catch (const RequestRejected& rejected) {
            receipt = {false, rejected.what(), std::nullopt};
        } catch (const std::exception& error) {
            log(std::string("request failed: ") + error.what());
            receipt = {false, std::string(receipt::internalError), std::nullopt};
        }
    }
    state_.refresh(currentReferenceSeconds());
    return publish(commandReceiptDocument(*request.requestID, receipt));
}

void AppServer::refresh() {
    if (state_.refresh(currentReferenceSeconds()) || unpublished_) {
        publish(std::nullopt);
    }
}

bool AppServer::publish(const std::optional<std::string>& receipt, bool cleared) {
    const auto document = [](std::string bytes) {
        return PreferenceValue{PreferenceValue::Type::data, std::move(bytes)};
    };
    const std::int32_t self = ::getpid();
    PreferenceChanges changes;
    if (cleared) {
        changes.emplace(statusKey,
                        document(sessionStatusDocument(SessionView{false,
                                                                   false,
                                                                   false,
                                                                   false,
                                                                   std::string(defaultProfile),
                                                                   std::nullopt,
                                                                   std::nullopt,
                                                                   {}},
                                                       self)));
        changes.emplace(leasesKey, document(wakeLeasesDocument({})));
    } else {
        changes.emplace(statusKey, document(sessionStatusDocument(state_.session(), self)));
        changes.emplace(leasesKey, document(wakeLeasesDocument(state_.leases())));
    }
    if (receipt) {
        changes.emplace(receiptKey, document(*receipt));
    }
    try {
        updatePreferencesFile(paths_.preferences, changes);
    } catch (const std::exception& error) {
        // The app goes on serving; the next refresh publishes the state again.
        if (!unpublished_) {
            log(std::string("cannot publish the state: ") + error.what());
        }
        unpublished_ = true;
        return false;
    }
    if (unpublished_) {
        log("published the state again");
    }
    unpublished_ = false;
    return true;
}

void AppServer::followSession(SteadyTime now) {
    const bool wanted = state_.manualSessionActive() && !paths_.helperSocket.empty();
    if (wanted && !renewing_) {
        renewing_ = true;
        nextRenewal_ = now;
    }
    if (!wanted && renewing_) {
        renewing_ = false;
        helper_.release();
        return;
    }
    if (renewing_ && now >= nextRenewal_) {
        helper_.renew();
        // Fixed steps; a late wake-up does not make renewals bunch up.
        do {
            nextRenewal_ += ClosedLidClient::renewInterval;
        } while (nextRenewal_ <= now);
    }
}

} // namespace orvanta
