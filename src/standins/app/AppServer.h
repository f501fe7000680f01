#pragma once

#include "AppState.h"
#include "ClosedLidClient.h"
#include "ReceiptDwell.h"
#include "RequesterProcess.h"
#include "UnreadLeaseReceipts.h"
#include "UrlHandlerServer.h"
#include "platform/base/FixedStepTimer.h"
#include "platform/bus/SleepInhibitor.h"

#include <asio/io_context.hpp>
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

    /// Publishes the initial state and starts refreshing it on `context`.
    AppServer(asio::io_context& context, Paths paths, const SleepInhibitorFactory& inhibitor);
    ~AppServer();
    AppServer(const AppServer&) = delete;
    AppServer& operator=(const AppServer&) = delete;

    /// Carries out the request in `url` and publishes its receipt; unpublished when the receipt
    /// that was due could not be published. While the receipt of an earlier request has to stay
    /// in place for another requester, the answer is notYet and the request is left untouched;
    /// the function given to onReady is called once it may be offered again.
    UrlAnswer handle(std::string_view url, RequesterProcess& requester);
    void onReady(std::function<void()> ready);
    /// The requester of `requestID` says it has read its receipt.
    void receiptRead(std::string_view requestID);

    /// Gives back the sleep lock and the helper's lease, publishes nothing as active any more
    /// and stops refreshing. Nothing is to be handled afterwards.
    void stop();

private:
    /// Carries out one request and publishes its receipt; false when the receipt that was due
    /// could not be published. `published` tells whether a receipt was written at all.
    bool handleUrl(std::string_view url, bool& published);
    void refresh();
    /// Tells the inhibitor what the state has to keep awake for (asking again each time, which
    /// is the retry after a refusal), or that nothing is.
    void followSleepLock();
    /// What the inhibitor holds changed: the log says so once and the status tells the truth.
    void inhibitorChanged();
    /// The session as published: the state's view with the truth about the sleep lock.
    SessionView publishedSession() const;
    /// False when the documents could not be written; the next refresh then tries again.
    bool publish(const std::optional<std::string>& receipt, bool cleared = false);
    void followSession();
    /// Gives back leases whose requesters ended without having read the receipt that named them.
    void dropAbandoned(const std::vector<std::string>& leaseIDs);

    Paths paths_;
    AppState state_;
    ClosedLidClient helper_;
    std::unique_ptr<SleepInhibitor> inhibitor_;
    ReceiptDwell dwell_;
    UnreadLeaseReceipts unreadLeases_;
    FixedStepTimer refreshTimer_;
    FixedStepTimer renewalTimer_;

    bool stopped_ = false;
    bool unpublished_ = false;
    std::string lastStatusDocument_;
    std::optional<KeepAwake> sleepLockWanted_;
    std::string lastSleepLockLine_;
    bool renewing_ = false;
    std::string lastHelperWord_;
};

/// Seconds since 2001-01-01T00:00:00Z by the wall clock.
ReferenceSeconds currentReferenceSeconds();

} // namespace orvanta
