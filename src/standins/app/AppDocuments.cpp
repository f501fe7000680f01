/*
 * Turns the app's state into JSON text in memory; writing it out is the caller's work. Each
 * document is filled into an ordered JSON object, which keeps keys in the order they are first
 * assigned, so moving a statement moves a field in the output. All three documents end in the same
 * encoding step.
 */
#include "AppDocuments.h"

#include "protocol/AppDocumentFields.h"

#include <nlohmann/json.hpp>
#include <optional>

namespace orvanta {

namespace {

using Json = nlohmann::ordered_json;

// An indent of -1 gives compact text on one line, and non-ASCII characters stay unescaped. The
// library's default error handler would throw on invalid UTF-8.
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

// AppServer compares this text with the last status it published, so equal arguments must give
// equal text. A field that differed on every call would cause a publish at each refresh.
std::string sessionStatusDocument(const SessionView& session, std::int32_t processIdentifier) {
    Json document;
    document[StatusField::processIdentifier] = processIdentifier;
    document[StatusField::active] = session.active;
    document[StatusField::preventingSleep] = session.preventingSleep;
    document[StatusField::automatic] = session.automatic;
    document[StatusField::keepDisplayOn] = session.keepDisplayOn;
    document[StatusField::profile] = session.profile;
    setWhenPresent(document, StatusField::startedAt, session.startedAt);
    setWhenPresent(document, StatusField::deadline, session.deadline);
    document[StatusField::reasons] = session.reasons;
    setWhenPresent(document, StatusField::pauseReason, session.pauseReason);
    return encoded(document);
}

std::string wakeLeasesDocument(const std::vector<HeldLease>& leases) {
    // Starts as an array so that no leases gives []; a default-constructed value would be written
    // as null.
    Json document = Json::array();
    for (const auto& lease : leases) {
        Json element;
        element[LeaseField::id] = lease.id;
        element[LeaseField::name] = lease.name;
        element[LeaseField::createdAt] = lease.createdAt;
        element[LeaseField::expiresAt] = lease.expiresAt;
        setWhenPresent(element, LeaseField::ownerProcessIdentifier, lease.ownerProcessIdentifier);
        document.push_back(std::move(element));
    }
    return encoded(document);
}

std::string commandReceiptDocument(std::string_view requestID, const ReceiptContent& receipt) {
    Json document;
    document[ReceiptField::requestID] = requestID;
    document[ReceiptField::success] = receipt.success;
    document[ReceiptField::message] = receipt.message;
    // A successful lease acquisition puts the new lease's identifier here.
    setWhenPresent(document, ReceiptField::value, receipt.value);
    return encoded(document);
}

} // namespace orvanta
