#include "CommandLineText.h"

#include "platform/text/DecodeUtf8.h"
#include "platform/text/GraphemeClusters.h"
#include "protocol/AppContract.h"

namespace orvanta {

bool isLeaseNameText(std::string_view text) {
    constexpr std::size_t maximum = maximumLeaseNameLength;
    // The name is counted as the platform decodes it, where each bad sequence is one U+FFFD,
    // so the count always exists.
    const auto count = graphemeCount(decodeUtf8(text), maximum);
    return count && *count >= 1 && *count <= maximum;
}

} // namespace orvanta
