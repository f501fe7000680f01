#include "AppDocuments.h"

#include <nlohmann/json.hpp>

namespace orvanta {

namespace {

using Json = nlohmann::ordered_json;

std::string encoded(const Json& document) {
    return document.dump(-1, ' ', false, Json::error_handler_t::replace);
}

} // namespace

std::string sessionStatusDocument(const SessionView& session, std::int32_t processIdentifier) {
    Json document;
    document["processIdentifier"] = processIdentifier;
    document["active"] = session.active;
    document["preventingSleep"] = session.preventingSleep;
    document["automatic"] = session.automatic;
    document["keepDisplayOn"] = session.keepDisplayOn;
    document["profile"] = session.profile;
    if (session.startedAt) {
        document["startedAt"] = *session.startedAt;
    }
    if (session.deadline) {
        document["deadline"] = *session.deadline;
    }
    document["reasons"] = session.reasons;
    if (session.pauseReason) {
        document["pauseReason"] = *session.pauseReason;
    }
    return encoded(document);
}

std::string wakeLeasesDocument(const std::vector<HeldLease>& leases) {
    Json document = Json::array();
    for (const auto& lease : leases) {
        Json element;
        element["id"] = lease.id;
        element["name"] = lease.name;
        element["createdAt"] = lease.createdAt;
        element["expiresAt"] = lease.expiresAt;
        if (lease.ownerProcessIdentifier) {
            element["ownerProcessIdentifier"] = *lease.ownerProcessIdentifier;
        }
        document.push_back(std::move(element));
    }
    return encoded(document);
}

std::string commandReceiptDocument(std::string_view requestID, const ReceiptContent& receipt) {
    Json document;
    document["requestID"] = requestID;
    document["success"] = receipt.success;
    document["message"] = receipt.message;
    if (receipt.value) {
        document["value"] = *receipt.value;
    }
    return encoded(document);
}

} // namespace orvanta
