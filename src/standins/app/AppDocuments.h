#pragma once

#include "AppState.h"
#include "protocol/AppContract.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace orvanta {

// The JSON documents that the app publishes, fields in their documented order; an optional
// field without a value is left out. Text that is not valid UTF-8 is written with U+FFFD in
// its place, so encoding never fails.

std::string sessionStatusDocument(const SessionView& session, std::int32_t processIdentifier);
std::string wakeLeasesDocument(const std::vector<HeldLease>& leases);
std::string commandReceiptDocument(std::string_view requestID, const ReceiptContent& receipt);

} // namespace orvanta
