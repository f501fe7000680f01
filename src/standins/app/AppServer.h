#pragma once

#include "AppClock.h"
#include "AppFacilities.h"
#include "AppState.h"
#include "ClosedLidHelperClient.h"
#include "ReceiptDwell.h"
#include "RequesterProcess.h"
#include "UnreadLeaseReceipts.h"
#include "UrlHandlerServer.h"
#include "platform/base/FixedStepTimer.h"
#include "platform/inhibit/SleepInhibitor.h"

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta {

/// Makes the sleep inhibitor on the app's event loop; `changed` is to be called there whenever
/// what it holds may have changed.
using SleepInhibitorFactory = std::function<std::unique_ptr<SleepInhibitor>(
    asio::io_context& context, std::function<void()> changed)>;

/// What the app does with its requests: keeps the state, publishes it in the preferences
/// domain, holds the sleep lock while there is something to keep awake for, and keeps the
/// closed-lid helper's lease while a session of its own is on. Everything runs on one event
/// loop, `context`, run by one thread; nothing there waits for a peer (the bus work is
/// asynchronous and the status is republished when it lands), so no peer can hold the app up.
class AppServer {
public:
    struct Paths {
        std::filesystem::path preferences;
        /// Empty for an app that does not ask the closed-lid helper.
        std::string helperSocket;
    };

    /// Publishes the initial state and starts refreshing it on `context`. Durations count on
    /// the boot clock of `facilities`; its wall clock dates what is published.
    AppServer(asio::io_context& context, Paths paths, const SleepInhibitorFactory& inhibitor,
              AppFacilities facilities = {});
    ~AppServer();
    AppServer(const AppServer&) = delete;
    AppServer& operator=(const AppServer&) = delete;

    /// Carries out the request in `url` and publishes its receipt; unpublished when the receipt
    /// that was due could not be published. While the receipt of an earlier request has to stay
    /// in place for another requester, the answer is notYet and the request is left untouched;
    /// the function given to onReady is called once it may be offered again. A request carried
    /// out while the sleep inhibitor has not answered yet is answered notYet too, for at most
    /// longestSleepLockWait, so that its receipt can tell whether the machine is kept awake:
    /// the same URL offered again then gets its receipt, and is not carried out twice.
    UrlAnswer handle(std::string_view url, RequesterProcess& requester);
    void onReady(std::function<void()> ready);
    /// The requester of `requestID` says it has read its receipt.
    void receiptRead(std::string_view requestID);

    /// Gives back the sleep lock and the helper's lease, publishes nothing as active any more
    /// and stops refreshing. Nothing is to be handled afterwards.
    void stop();

    /// How long a receipt waits for the sleep inhibitor's first answer, counted from the moment
    /// the inhibitor began to wait for it: a bus peer that hangs costs no more than this.
    static constexpr std::chrono::milliseconds longestSleepLockWait{1000};

private:
    /// A request carried out, one that is to keep the machine awake, whose receipt waits for
    /// the inhibitor's answer.
    struct AwaitedReceipt {
        std::string url;
        std::string requestID;
        ReceiptContent content;
        /// The leases that the request made, given back should nobody read the receipt.
        std::vector<std::string> madeLeases;
        /// The inhibitor has answered, or the wait is over.
        bool due = false;
    };

    /// Carries out one request and publishes its receipt, unless it is to wait for the
    /// inhibitor (awaited_ is then set); false when the receipt that was due could not be
    /// published. `published` tells whether a receipt was written at all.
    bool handleUrl(std::string_view url, bool& published);
    /// Publishes the awaited receipt; as handleUrl.
    bool publishAwaited(bool& published);
    /// `content` as published: when `warns` and the session is not kept awake, its message says
    /// that the machine may still sleep, and why.
    ReceiptContent finalReceipt(ReceiptContent content, bool warns) const;
    /// Offers the waiting URLs again, from the loop.
    void offerAgain();
    void refresh();
    /// Tells the inhibitor what the state has to keep awake for (asking again each time, which
    /// is the retry after a refusal), or that nothing is.
    void followSleepLock();
    /// What the inhibitor holds changed: the log says so once and the status tells the truth.
    void inhibitorChanged();
    /// The session as published: the state's view with the truth about the sleep lock, dated
    /// by the wall clock.
    SessionView publishedSession() const;
    /// Follows a move of the wall clock, which the log tells; true when the dates moved.
    bool followWallClock();
    /// False when the documents could not be written; the next refresh then tries again.
    bool publish(const std::optional<std::string>& receipt, bool cleared = false);
    void followSession();
    /// Gives back leases whose requesters ended without having read the receipt that named them.
    void dropAbandoned(const std::vector<std::string>& leaseIDs);

    Paths paths_;
    AppClock clock_;
    std::int32_t processIdentifier_;
    AppState state_;
    ClosedLidHelperClient helper_;
    std::unique_ptr<SleepInhibitor> inhibitor_;
    ReceiptDwell dwell_;
    UnreadLeaseReceipts unreadLeases_;
    FixedStepTimer refreshTimer_;
    FixedStepTimer renewalTimer_;
    asio::steady_timer awaitTimer_;
    std::optional<AwaitedReceipt> awaited_;
    /// Since when the inhibitor has had a call under way, as far as the app has seen.
    std::optional<std::chrono::steady_clock::time_point> unsettledSince_;
    std::function<void()> ready_;

    bool stopped_ = false;
    bool unpublished_ = false;
    std::string lastStatusDocument_;
    std::optional<KeepAwake> sleepLockWanted_;
    std::string lastSleepLockLine_;
    bool renewing_ = false;
    std::string lastHelperWord_;
};

} // namespace orvanta
