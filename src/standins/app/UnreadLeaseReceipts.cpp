#include "UnreadLeaseReceipts.h"

#include <fcntl.h>
#include <utility>

namespace orvanta {

UnreadLeaseReceipts::UnreadLeaseReceipts(asio::io_context& context, Abandoned abandoned)
    : context_(context), abandoned_(std::move(abandoned)) {}

void UnreadLeaseReceipts::watch(std::string requestID, std::vector<std::string> leaseIDs,
                                const RequesterProcess& requester) {
    if (leaseIDs.empty() || requestID.empty() || requester.descriptor.get() < 0) {
        return;
    }
    FileDescriptor descriptor(::fcntl(requester.descriptor.get(), F_DUPFD_CLOEXEC, 0));
    if (descriptor.get() < 0) {
        return;
    }
    if (watched_.size() >= maximumWatched) {
        watched_.pop_front();
    }
    auto added =
        watched_.emplace(watched_.end(), context_, std::move(requestID), std::move(leaseIDs));
    asio::error_code error;
    added->requesterEnd.assign(descriptor.get(), error);
    if (error) {
        watched_.erase(added);
        return;
    }
    descriptor.release();
    // The entry may be gone by the time the wait completes (the wait of an entry let go
    // completes with an error), so it is found again by its request, whose identifier is
    // fresh for every request.
    added->requesterEnd.async_wait(
        asio::posix::descriptor_base::wait_read,
        [this, request = added->requestID](const asio::error_code& failed) {
            if (failed) {
                return;
            }
            for (auto entry = watched_.begin(); entry != watched_.end(); ++entry) {
                if (entry->requestID == request) {
                    ended(entry);
                    return;
                }
            }
        });
}

void UnreadLeaseReceipts::receiptRead(std::string_view requestID) {
    for (auto entry = watched_.begin(); entry != watched_.end(); ++entry) {
        if (entry->requestID == requestID) {
            watched_.erase(entry);
            return;
        }
    }
}

void UnreadLeaseReceipts::ended(std::list<Watched>::iterator watched) {
    const std::vector<std::string> leaseIDs = std::move(watched->leaseIDs);
    watched_.erase(watched);
    abandoned_(leaseIDs);
}

} // namespace orvanta
