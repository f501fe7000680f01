// Feeds arbitrary bytes to the app's request reading, as any local program may send them.

#include "standins/app/AppCommand.h"
#include "standins/app/AppDocuments.h"
#include "standins/app/ParsedRequestUrl.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view url(reinterpret_cast<const char*>(data), size);
    const orvanta::ParsedRequestUrl request = orvanta::parseRequestUrl(url);
    if (!request.requestID) {
        return 0;
    }
    orvanta::ReceiptContent receipt{false, request.problem.value_or(""), std::nullopt};
    if (!request.problem) {
        try {
            orvanta::commandFromRequest(request.host, request.items);
            receipt.success = true;
        } catch (const orvanta::RequestRejected& rejected) {
            receipt.message = rejected.what();
        }
    }
    // Every receipt must encode, whatever bytes the request carried.
    orvanta::commandReceiptDocument(*request.requestID, receipt);
    return 0;
}
