#include "AppServer.h"

#include "AppDocuments.h"
#include "PreferencesFile.h"
#include "ReceiptMessages.h"
#include "RequestUrl.h"
#include "SleepLockPurpose.h"
#include "UrlHandlerChannel.h"
#include "Uuid.h"
#include "WallClock.h"

#include <algorithm>
#include <array>
#include <asio/read.hpp>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <iostream>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace orvanta {

namespace {

using namespace std::chrono_literals;

constexpr auto connectionTimeLimit = 5s;
constexpr auto refreshInterval = 1s;
constexpr auto acceptRetryPause = 100ms;
// Twice the tool's pause between reads of the receipt, so that a tool that polls gets one.
constexpr auto longestReceiptDwell = 100ms;
constexpr std::size_t frameHeaderSize = 4;

bool processExists(std::int32_t pid) {
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

void log(const std::string& line) {
    std::cerr << "orvanta-app: " << line << std::endl;
}

/// A descriptor of the listening socket for the event loop, which closes what it owns while
/// the listener keeps its own until it has removed the path.
int loopDescriptor(int listening) {
    const int descriptor = ::fcntl(listening, F_DUPFD_CLOEXEC, 0);
    if (descriptor < 0) {
        throw std::system_error(errno, std::generic_category(), "cannot serve the socket");
    }
    return descriptor;
}

} // namespace

struct AppServer::Connection {
    explicit Connection(asio::local::stream_protocol::socket connected)
        : socket(std::move(connected)), deadline(socket.get_executor()) {}

    asio::local::stream_protocol::socket socket;
    asio::steady_timer deadline;
    std::array<unsigned char, frameHeaderSize> header{};
    std::string url;
    RequesterProcess requester;
};

ReferenceSeconds currentReferenceSeconds() {
    const auto sinceUnixEpoch =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch());
    return sinceUnixEpoch.count() - referenceDateSinceUnixEpoch;
}

AppServer::AppServer(asio::io_context& context, Paths paths, const SleepInhibitorFactory& inhibitor)
    : context_(context), paths_(std::move(paths)),
      // Taken before anything else, so that a stop signal from now on is an orderly stop.
      stopSignals_(context, SIGTERM, SIGHUP, SIGINT), listener_(paths_.socket),
      acceptor_(context, asio::local::stream_protocol(), loopDescriptor(listener_.descriptor())),
      state_(processExists, randomUuidString),
      helper_(context, paths_.helperSocket,
              [this](std::uint32_t, bool success, const std::string& word) {
                  // Only changes are worth a line: the helper answers every ten seconds.
                  const std::string shown = (success ? "" : "refused: ") + word;
                  if (shown != lastHelperWord_) {
                      lastHelperWord_ = shown;
                      log("closed-lid helper: " + receipt::shownText(shown));
                  }
              }),
      inhibitor_(inhibitor(context, [this] { inhibitorChanged(); })),
      dwell_(context, longestReceiptDwell), refreshTimer_(context), renewalTimer_(context),
      acceptRetry_(context) {
    acceptor_.non_blocking(true);
    dwell_.onOver([this] { serveWaiting(); });
    stopSignals_.async_wait([this](const asio::error_code& error, int signal) {
        if (!error) {
            stop(signal == SIGINT ? interruptedStatus : 0);
        }
    });
    // Published before the socket appears, so whoever sees the path also sees the state.
    publish(std::nullopt);
    listener_.announce();
    acceptNext();
    nextRefresh_ = std::chrono::steady_clock::now();
    scheduleRefresh();
}

AppServer::~AppServer() {
    if (!stopped_) {
        inhibitor_->want(std::nullopt);
        helper_.release();
    }
}

int AppServer::run() {
    context_.run();
    return exitStatus_;
}

void AppServer::stop(int status) {
    if (stopped_) {
        return;
    }
    stopped_ = true;
    exitStatus_ = status;
    asio::error_code ignored;
    acceptor_.close(ignored);
    for (const auto& connection : connections_) {
        connection->socket.close(ignored);
        connection->deadline.cancel();
    }
    connections_.clear();
    waiting_.clear();
    dwell_.end();
    refreshTimer_.cancel();
    renewalTimer_.cancel();
    acceptRetry_.cancel();
    stopSignals_.cancel(ignored);
    renewing_ = false;
    helper_.release();
    inhibitor_->want(std::nullopt);
    sleepLockWanted_.reset();
    publish(std::nullopt, true);
    context_.stop();
}

void AppServer::acceptNext() {
    if (stopped_ || accepting_ || connections_.size() >= maximumConnections) {
        // A full house leaves further connections in the listening queue, in their order,
        // until one of these is done with.
        return;
    }
    accepting_ = true;
    acceptor_.async_accept(
        [this](const asio::error_code& error, asio::local::stream_protocol::socket socket) {
            if (error == asio::error::operation_aborted) {
                return;
            }
            accepting_ = false;
            if (error) {
                // Out of descriptors, say: try again shortly instead of spinning.
                acceptRetry_.expires_after(acceptRetryPause);
                acceptRetry_.async_wait([this](const asio::error_code& cancelled) {
                    if (!cancelled) {
                        acceptNext();
                    }
                });
                return;
            }
            startConnection(std::move(socket));
            acceptNext();
        });
}

void AppServer::startConnection(asio::local::stream_protocol::socket socket) {
    auto connection = std::make_shared<Connection>(std::move(socket));
    connection->requester = requesterOf(connection->socket.native_handle());
    connections_.push_back(connection);
    connection->deadline.expires_after(connectionTimeLimit);
    connection->deadline.async_wait(
        [this, weak = std::weak_ptr<Connection>(connection)](const asio::error_code& error) {
            if (error) {
                return;
            }
            if (const auto expired = weak.lock()) {
                finish(expired);
            }
        });
    readUrl(connection);
}

void AppServer::readUrl(const std::shared_ptr<Connection>& connection) {
    asio::async_read(
        connection->socket, asio::buffer(connection->header),
        [this, connection](const asio::error_code& error, std::size_t) {
            if (error) {
                // The opener gave up before the frame was whole, or its time ran out.
                finish(connection);
                return;
            }
            std::uint32_t length = 0;
            for (int byte = 3; byte >= 0; --byte) {
                length = (length << 8) | connection->header[static_cast<std::size_t>(byte)];
            }
            if (length > maximumUrlLength) {
                log("refused a URL of " + std::to_string(length) + " bytes");
                finish(connection);
                return;
            }
            connection->url.resize(length);
            asio::async_read(connection->socket, asio::buffer(connection->url),
                             [this, connection](const asio::error_code& failed, std::size_t) {
                                 if (failed) {
                                     finish(connection);
                                     return;
                                 }
                                 connection->deadline.cancel();
                                 waiting_.push_back(connection);
                                 serveWaiting();
                             });
        });
}

void AppServer::finish(const std::shared_ptr<Connection>& connection) {
    const auto found = std::find(connections_.begin(), connections_.end(), connection);
    if (found == connections_.end()) {
        return;
    }
    connections_.erase(found);
    asio::error_code ignored;
    connection->socket.close(ignored);
    connection->deadline.cancel();
    acceptNext();
}

void AppServer::serveWaiting() {
    while (!stopped_ && !waiting_.empty()) {
        const auto connection = waiting_.front();
        if (dwell_.holdsFor(connection->requester)) {
            return; // taken up again when the dwell is over
        }
        waiting_.pop_front();
        bool published = false;
        // The opener may return once it is answered, and the tool then looks for the
        // receipt: an answer that the receipt is there must not be given when it is not.
        const char answer =
            handleUrl(connection->url, published) ? urlHandledAnswer : urlUnpublishedAnswer;
        ::send(connection->socket.native_handle(), &answer, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (published) {
            dwell_.begin(std::move(connection->requester));
        }
        finish(connection);
    }
}

bool AppServer::handleUrl(std::string_view url, bool& published) {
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
    // Asked for now and taken on the loop after the receipt: the status published with the
    // receipt says what is held yet, and is published again as soon as that changes.
    followSleepLock();
    followSession();
    published = publish(commandReceiptDocument(*request.requestID, receipt));
    return published;
}

void AppServer::refresh() {
    if (stopped_) {
        return;
    }
    const bool changed = state_.refresh(currentReferenceSeconds());
    followSleepLock();
    followSession();
    if (changed || unpublished_ ||
        sessionStatusDocument(publishedSession(), ::getpid()) != lastStatusDocument_) {
        publish(std::nullopt);
    }
}

void AppServer::scheduleRefresh() {
    // Fixed steps; a late wake-up does not make refreshes bunch up.
    const auto now = std::chrono::steady_clock::now();
    do {
        nextRefresh_ += refreshInterval;
    } while (nextRefresh_ <= now);
    refreshTimer_.expires_at(nextRefresh_);
    refreshTimer_.async_wait([this](const asio::error_code& error) {
        if (error) {
            return;
        }
        refresh();
        scheduleRefresh();
    });
}

void AppServer::followSleepLock() {
    const SessionView view = state_.session();
    std::optional<KeepAwake> wanted;
    if (view.active) {
        wanted = KeepAwake{sleepLockPurpose(view), view.keepDisplayOn};
    }
    if (wanted != sleepLockWanted_) {
        log(wanted ? "keeping awake: " + wanted->why : "nothing to keep awake for");
    }
    sleepLockWanted_ = wanted;
    inhibitor_->want(wanted);
}

void AppServer::inhibitorChanged() {
    if (stopped_) {
        return;
    }
    if (sleepLockWanted_) {
        const std::string line = inhibitor_->preventingSleep()
                                     ? "holding the sleep lock: " + sleepLockWanted_->why
                                     : "not preventing sleep: " + inhibitor_->pauseReason();
        if (line != lastSleepLockLine_) {
            lastSleepLockLine_ = line;
            log(line);
        }
    }
    // Only published: asking the inhibitor again from here would retry a refusal at once.
    if (unpublished_ ||
        sessionStatusDocument(publishedSession(), ::getpid()) != lastStatusDocument_) {
        publish(std::nullopt);
    }
}

SessionView AppServer::publishedSession() const {
    SessionView view = state_.session();
    if (view.active) {
        view.preventingSleep = inhibitor_->preventingSleep();
        if (!view.preventingSleep) {
            view.pauseReason = inhibitor_->pauseReason();
        }
    }
    return view;
}

bool AppServer::publish(const std::optional<std::string>& receipt, bool cleared) {
    const auto document = [](std::string bytes) {
        return PreferenceValue{PreferenceValue::Type::data, std::move(bytes)};
    };
    SessionView session;
    session.profile = std::string(defaultProfile);
    if (!cleared) {
        session = publishedSession();
    }
    const std::string status = sessionStatusDocument(session, ::getpid());
    PreferenceChanges changes;
    changes.emplace(statusKey, document(status));
    changes.emplace(leasesKey, document(wakeLeasesDocument(cleared ? std::vector<HeldLease>{}
                                                                   : state_.leases())));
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
    lastStatusDocument_ = status;
    return true;
}

void AppServer::followSession() {
    const bool wanted = !stopped_ && state_.manualSessionActive() && !paths_.helperSocket.empty();
    if (wanted == renewing_) {
        return;
    }
    renewing_ = wanted;
    if (!wanted) {
        renewalTimer_.cancel();
        helper_.release();
        return;
    }
    nextRenewal_ = std::chrono::steady_clock::now();
    renewStep();
}

void AppServer::renewStep() {
    helper_.renew();
    // Fixed steps; a late wake-up does not make renewals bunch up.
    const auto now = std::chrono::steady_clock::now();
    do {
        nextRenewal_ += ClosedLidClient::renewInterval;
    } while (nextRenewal_ <= now);
    renewalTimer_.expires_at(nextRenewal_);
    renewalTimer_.async_wait([this](const asio::error_code& error) {
        // A step that came due just as renewing stopped and started again belongs to the
        // earlier run, whose successor is already scheduled further on.
        if (error || !renewing_ || std::chrono::steady_clock::now() < renewalTimer_.expiry()) {
            return;
        }
        followSleepLock();
        renewStep();
    });
}

} // namespace orvanta
