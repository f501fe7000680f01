#include "AppDocuments.h"

#include <nlohmann/json.hpp>
#include <optional>

namespace orvanta {

namespace {

using Json = nlohmann::ordered_json;

std::string encoded(const Json& document) {
    return document.dump(-1, ' ', false, Json::error_handler_t::replace);
}

/// An optional field is left out of the document when it has no value, never written as null.
template <typename T>
void setWhenPresent(Json& document, const char* key, const std::optional<T>& value) {
    if (value) {
        document[key] = *value;
    }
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
    setWhenPresent(document, "startedAt", session.startedAt);
    setWhenPresent(document, "deadline", session.deadline);
    document["reasons"] = session.reasons;
    setWhenPresent(document, "pauseReason", session.pauseReason);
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
        setWhenPresent(element, "ownerProcessIdentifier", lease.ownerProcessIdentifier);
        document.push_back(std::move(element));
    }
    return encoded(document);
}

std::string commandReceiptDocument(std::string_view requestID, const ReceiptContent& receipt) {
    Json document;
    document["requestID"] = requestID;
    document["success"] = receipt.success;
    document["message"] = receipt.message;
    setWhenPresent(document, "value", receipt.value);
    return encoded(document);
}

} // namespace orvanta
