#include "AppServer.h"

#include "AppDocuments.h"
#include "AppLog.h"
#include "ParsedRequestUrl.h"
#include "ReceiptMessages.h"
#include "SleepLockAdvice.h"
#include "SleepLockPurpose.h"
#include "platform/base/UserAccount.h"
#include "platform/base/Uuid.h"
#include "platform/prefs/PreferencesFile.h"
#include "platform/text/VisibleText.h"
#include "protocol/AppRequest.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <utility>

namespace orvanta {

namespace {

using namespace std::chrono_literals;

constexpr auto refreshInterval = 1s;
// Ten of the tool's pauses between reads of the receipt. A tool on a busy machine may oversleep
// several of them, and a receipt replaced before its read costs it the whole five seconds; a
// tool that has read its receipt ends the dwell sooner, by ending.
constexpr auto longestReceiptDwell = 500ms;
// A requester that cannot end the dwell, since its end cannot be watched, holds the others up
// for no more than twice the tool's pause.
constexpr auto longestUnwatchedReceiptDwell = 100ms;

/// Whether a lease's owner still runs, as `liveness` tells it.
AppState::ProcessProbe ownerProbe(std::shared_ptr<LivenessProbe> liveness) {
    return [liveness = std::move(liveness)](std::int32_t pid) { return liveness->exists(pid); };
}

/// The identifiers of the leases in `after` that are not in `before`.
std::vector<std::string> madeLeases(const std::vector<std::string>& before,
                                    const std::vector<HeldLease>& after) {
    std::vector<std::string> made;
    for (const HeldLease& lease : after) {
        if (std::find(before.begin(), before.end(), lease.id) == before.end()) {
            made.push_back(lease.id);
        }
    }
    return made;
}

} // namespace

AppServer::AppServer(asio::io_context& context, Paths paths, const SleepInhibitorFactory& inhibitor,
                     AppFacilities facilities)
    : paths_(std::move(paths)), clock_(std::move(facilities.clocks)),
      processIdentifier_(facilities.processIdentifier),
      state_(ownerProbe(std::move(facilities.liveness)), randomUuidString),
      helper_(context, paths_.helperSocket,
              [this](std::uint32_t, bool success, const std::string& word) {
                  // Only changes are worth a line: the helper answers every ten seconds.
                  const std::string shown = (success ? "" : "refused: ") + word;
                  if (shown != lastHelperWord_) {
                      lastHelperWord_ = shown;
                      appLog("closed-lid helper: " + receipt::shownText(shown));
                  }
              }),
      inhibitor_(inhibitor(context, [this] { inhibitorChanged(); })),
      dwell_(context, longestReceiptDwell, longestUnwatchedReceiptDwell),
      unreadLeases_(context,
                    [this](const std::vector<std::string>& leaseIDs) { dropAbandoned(leaseIDs); }),
      // A late wake-up does not make refreshes or renewals bunch up.
      refreshTimer_(context, refreshInterval, FixedStepTimer::MissedSteps::skipped),
      renewalTimer_(context, ClosedLidHelperClient::renewInterval,
                    FixedStepTimer::MissedSteps::skipped),
      awaitTimer_(context) {
    dwell_.onOver([this] {
        if (ready_) {
            ready_();
        }
    });
    publish(std::nullopt);
    refreshTimer_.start(std::chrono::steady_clock::now() + refreshInterval, [this] { refresh(); });
}

AppServer::~AppServer() {
    if (!stopped_) {
        inhibitor_->want(std::nullopt);
        helper_.release();
    }
}

void AppServer::onReady(std::function<void()> ready) {
    ready_ = std::move(ready);
}

void AppServer::stop() {
    if (stopped_) {
        return;
    }
    stopped_ = true;
    dwell_.end();
    awaitTimer_.cancel();
    awaited_.reset();
    unreadLeases_.clear();
    refreshTimer_.stop();
    renewalTimer_.stop();
    renewing_ = false;
    helper_.release();
    inhibitor_->want(std::nullopt);
    sleepLockWanted_.reset();
    publish(std::nullopt, true);
}

UrlAnswer AppServer::handle(std::string_view url, RequesterProcess& requester) {
    bool published = false;
    bool answered = false;
    std::vector<std::string> made;
    if (awaited_ && awaited_->url == url) {
        if (!awaited_->due && !inhibitor_->settled()) {
            return UrlAnswer::notYet;
        }
        made = awaited_->madeLeases;
        answered = publishAwaited(published);
    } else {
        if (awaited_) {
            // Its requester is gone unanswered (the server was closed): the receipt still
            // tells the truth to anyone who looks.
            publishAwaited(published);
        }
        if (dwell_.holdsFor(requester)) {
            return UrlAnswer::notYet;
        }
        std::vector<std::string> leasesBefore;
        for (const HeldLease& lease : state_.leases()) {
            leasesBefore.push_back(lease.id);
        }
        answered = handleUrl(url, published);
        made = madeLeases(leasesBefore, state_.leases());
        if (awaited_) {
            awaited_->madeLeases = std::move(made);
            return UrlAnswer::notYet;
        }
    }
    if (published) {
        std::string requestID = parseRequestUrl(url).requestID.value_or("");
        unreadLeases_.watch(requestID, made, requester);
        dwell_.begin(std::move(requester), std::move(requestID));
    }
    return answered ? UrlAnswer::handled : UrlAnswer::unpublished;
}

void AppServer::receiptRead(std::string_view requestID) {
    unreadLeases_.receiptRead(requestID);
    dwell_.receiptRead(requestID);
}

void AppServer::dropAbandoned(const std::vector<std::string>& leaseIDs) {
    if (stopped_) {
        return;
    }
    for (const std::string& id : leaseIDs) {
        if (state_.apply(LeaseReleaseCommand{id}, clock_.now()).success) {
            appLog("gave back lease " + receipt::shownText(id) +
                   ": its requester ended without reading the receipt");
        }
    }
    state_.refresh(clock_.now());
    followSleepLock();
    followSession();
    publish(std::nullopt);
}

bool AppServer::handleUrl(std::string_view url, bool& published) {
    const ParsedRequestUrl request = parseRequestUrl(url);
    if (!request.requestID) {
        appLog("ignored a request without an identifier: " + request.problem.value_or(""));
        refresh();
        return true;
    }
    ReceiptContent receipt;
    if (request.problem) {
        receipt = {false, *request.problem, std::nullopt};
    } else {
        try {
            receipt = state_.apply(commandFromRequest(request.host, request.items), clock_.now());
        } catch (const RequestRejected& rejected) {
            receipt = {false, rejected.what(), std::nullopt};
        } catch (const std::exception& error) {
            appLog(std::string("request failed: ") + error.what());
            receipt = {false, std::string(receipt::internalError), std::nullopt};
        }
    }
    state_.refresh(clock_.now());
    followSleepLock();
    followSession();
    // The lock is asked for now and taken on the loop. The receipt of a request that is to keep
    // the machine awake waits for its answer, a short while at most, so that it can say
    // whether it does; the status is published again whenever what is held changes.
    static constexpr std::array warningHosts = {RequestHost::start, RequestHost::toggle,
                                                RequestHost::extend, RequestHost::leaseAcquire};
    const bool warns = receipt.success && std::find(warningHosts.begin(), warningHosts.end(),
                                                    request.host) != warningHosts.end();
    const auto now = std::chrono::steady_clock::now();
    if (inhibitor_->settled()) {
        unsettledSince_.reset();
    } else if (!unsettledSince_) {
        unsettledSince_ = now;
    }
    // A second from the start of the wait for an answer, not from each request: a peer that
    // hangs costs the requests of that second together no more than that second.
    if (warns && unsettledSince_ && now < *unsettledSince_ + longestSleepLockWait) {
        awaited_ = AwaitedReceipt{std::string(url), *request.requestID, receipt, {}, false};
        awaitTimer_.expires_at(*unsettledSince_ + longestSleepLockWait);
        awaitTimer_.async_wait([this](const asio::error_code& error) {
            if (!error && awaited_) {
                awaited_->due = true;
                offerAgain();
            }
        });
        return true;
    }
    published = publish(commandReceiptDocument(*request.requestID, finalReceipt(receipt, warns)));
    return published;
}

bool AppServer::publishAwaited(bool& published) {
    awaitTimer_.cancel();
    const AwaitedReceipt awaited = std::move(*awaited_);
    awaited_.reset();
    state_.refresh(clock_.now());
    published =
        publish(commandReceiptDocument(awaited.requestID, finalReceipt(awaited.content, true)));
    return published;
}

ReceiptContent AppServer::finalReceipt(ReceiptContent content, bool warns) const {
    const SessionView session = publishedSession();
    if (warns && session.active && !session.preventingSleep) {
        content.message = receipt::mayStillSleep(content.message, session.pauseReason.value_or(""));
    }
    return content;
}

void AppServer::offerAgain() {
    // From the loop, never from inside the inhibitor's report or a handler's turn.
    awaitTimer_.expires_after(std::chrono::milliseconds(0));
    awaitTimer_.async_wait([this](const asio::error_code& error) {
        if (!error && ready_) {
            ready_();
        }
    });
}

void AppServer::refresh() {
    if (stopped_) {
        return;
    }
    const bool moved = followWallClock();
    const bool changed = state_.refresh(clock_.now());
    followSleepLock();
    followSession();
    if (changed || moved || unpublished_ ||
        sessionStatusDocument(publishedSession(), processIdentifier_) != lastStatusDocument_) {
        publish(std::nullopt);
    }
}

void AppServer::followSleepLock() {
    const SessionView view = state_.session();
    std::optional<KeepAwake> wanted;
    if (view.active) {
        wanted = KeepAwake{sleepLockPurpose(view), view.keepDisplayOn};
    }
    if (wanted != sleepLockWanted_) {
        appLog(wanted ? "keeping awake: " + wanted->why : "nothing to keep awake for");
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
            appLog(line);
        }
    }
    // Only published: asking the inhibitor again from here would retry a refusal at once.
    if (unpublished_ ||
        sessionStatusDocument(publishedSession(), processIdentifier_) != lastStatusDocument_) {
        publish(std::nullopt);
    }
    if (inhibitor_->settled()) {
        unsettledSince_.reset();
        if (awaited_ && !awaited_->due) {
            awaited_->due = true;
            offerAgain();
        }
    }
}

SessionView AppServer::publishedSession() const {
    SessionView view = state_.session();
    if (view.active) {
        view.preventingSleep = inhibitor_->preventingSleep();
        if (!view.preventingSleep) {
            std::string reason = inhibitor_->pauseReason();
            if (inhibitor_->sleepLockRefused()) {
                const std::string user = currentUserName();
                const bool allowed = userIsMemberOf(user, keepAwakeGroup) ||
                                     userIsMemberOf(user, administratorsGroup);
                reason += "; " + sleepLockAdvice(user, allowed);
            }
            view.pauseReason = std::move(reason);
        }
    }
    return clock_.dated(std::move(view));
}

bool AppServer::followWallClock() {
    const auto moved = clock_.followWallClock();
    if (!moved) {
        return false;
    }
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.0f", std::fabs(*moved));
    appLog(std::string("the wall clock moved ") + (*moved > 0 ? "forward" : "back") + " by " +
           seconds + " s; what is kept awake and for how long stays as it was, the published " +
           "dates follow the clock");
    return true;
}

bool AppServer::publish(const std::optional<std::string>& receipt, bool cleared) {
    const auto document = [](std::string bytes) {
        return PreferenceValue{PreferenceValue::Type::data, std::move(bytes)};
    };
    followWallClock();
    SessionView session;
    session.profile = std::string(defaultProfile);
    if (!cleared) {
        session = publishedSession();
    }
    const std::string status = sessionStatusDocument(session, processIdentifier_);
    PreferenceChanges changes;
    changes.emplace(statusKey, document(status));
    changes.emplace(leasesKey,
                    document(wakeLeasesDocument(cleared ? std::vector<HeldLease>{}
                                                        : clock_.dated(state_.leases()))));
    if (receipt) {
        changes.emplace(receiptKey, document(*receipt));
    }
    try {
        const PreferencesUpdate update = updatePreferencesFile(paths_.preferences, changes);
        if (update.unreadableKeptAs) {
            appLog("the preferences file could not be read; kept it as " +
                   visibleText(update.unreadableKeptAs->string()) + " and wrote a new one");
        }
    } catch (const std::exception& error) {
        // The app goes on serving; the next refresh publishes the state again.
        if (!unpublished_) {
            appLog(std::string("cannot publish the state: ") + error.what());
        }
        unpublished_ = true;
        return false;
    }
    if (unpublished_) {
        appLog("published the state again");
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
        renewalTimer_.stop();
        helper_.release();
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    helper_.renew();
    renewalTimer_.start(now + ClosedLidHelperClient::renewInterval, [this] {
        followSleepLock();
        helper_.renew();
    });
}

} // namespace orvanta
