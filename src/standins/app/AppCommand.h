#pragma once

#include "ParsedRequestUrl.h"
#include "protocol/AppContract.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orvanta {

struct StartCommand {
    /// 0 for a session without a time limit.
    long long minutes = 0;
    std::string profile;
    bool keepDisplayOn = false;
};
struct StopCommand {};
struct ToggleCommand {};
struct ExtendCommand {
    long long minutes = 0;
};
struct ShowCommand {};
struct LeaseAcquireCommand {
    std::string name;
    long long ttlSeconds = 0;
    std::optional<std::int32_t> ownerProcessIdentifier;
};
struct LeaseReleaseCommand {
    std::string id;
};

using AppCommand = std::variant<StartCommand, StopCommand, ToggleCommand, ExtendCommand,
                                ShowCommand, LeaseAcquireCommand, LeaseReleaseCommand>;

/// A request that cannot be carried out as it stands; what() is the receipt message.
class RequestRejected : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr std::string_view defaultProfile = "custom";

/// Checks the host and every item of a request and builds the command it asks for. Each item
/// may appear once; an item that the host does not take is refused. Throws RequestRejected.
AppCommand commandFromRequest(std::string_view host, const std::vector<QueryItem>& items);

} // namespace orvanta
