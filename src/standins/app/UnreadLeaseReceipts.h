#pragma once

#include "RequesterProcess.h"

#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <cstddef>
#include <functional>
#include <list>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta {

/// The leases that requests made whose requesters have not yet said that they read the
/// receipt, which is the only place the new lease's identifier is told. A requester that ends
/// before it says so never learnt the identifier: it gave up waiting (the tool then reported
/// the request as failed) or was ended, and nobody could release the lease. Such leases are
/// handed to `abandoned`, on the event loop, to be given back.
class UnreadLeaseReceipts {
public:
    /// Requests watched at once; the oldest watch is let go beyond this, its leases kept.
    static constexpr std::size_t maximumWatched = 256;

    using Abandoned = std::function<void(const std::vector<std::string>& leaseIDs)>;

    UnreadLeaseReceipts(asio::io_context& context, Abandoned abandoned);

    /// Watches the requester of `requestID`, whose receipt told the leases `leaseIDs`. Leaves
    /// `requester` as it is (its descriptor is duplicated); a requester whose end cannot be
    /// watched is not watched, and its leases are kept.
    void watch(std::string requestID, std::vector<std::string> leaseIDs,
               const RequesterProcess& requester);
    /// The receipt of `requestID` was read: its leases are the requester's to release.
    void receiptRead(std::string_view requestID);
    /// Stops watching everyone.
    void clear() { watched_.clear(); }

private:
    struct Watched {
        Watched(asio::io_context& context, std::string request, std::vector<std::string> leases)
            : requestID(std::move(request)), leaseIDs(std::move(leases)), requesterEnd(context) {}
        std::string requestID;
        std::vector<std::string> leaseIDs;
        asio::posix::stream_descriptor requesterEnd;
    };

    void ended(std::list<Watched>::iterator watched);

    asio::io_context& context_;
    Abandoned abandoned_;
    std::list<Watched> watched_;
};

} // namespace orvanta
