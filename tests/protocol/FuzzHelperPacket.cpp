#include "protocol/HelperPacket.h"

#include <cstdlib>

// Every packet either decodes to a request that encodes back to the same bytes, or is refused;
// replies likewise.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orvanta;
    std::span<const std::uint8_t> bytes(data, size);
    if (auto request = HelperPacket::decodeRequest(bytes)) {
        auto again = HelperPacket::encodeRequest(*request);
        if (again.size() != size) {
            std::abort();
        }
        // the power byte is normalised to 0 or 1; every other byte must survive
        for (std::size_t i = 0; i < size; ++i) {
            if (again[i] != data[i] && !(i == 5 && data[0] == HelperPacket::renewKind)) {
                std::abort();
            }
        }
    }
    if (auto reply = HelperPacket::decodeReply(bytes)) {
        auto again = HelperPacket::encodeReply(*reply);
        if (again != std::vector<std::uint8_t>(data, data + size)) {
            std::abort();
        }
    }
    return 0;
}
