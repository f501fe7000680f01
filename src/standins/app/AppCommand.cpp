/*
 * Turns a request's host and query items into one typed command, or throws RequestRejected with
 * the message for the first check that fails. The host selects which item names are allowed;
 * ItemSet checks the names before any value is looked at, and the command's builder then checks
 * the values and fills in defaults. No command is returned from a request that is only partly
 * valid.
 */
#include "AppCommand.h"

#include "ReceiptMessages.h"
#include "platform/text/DecimalInteger.h"
#include "platform/text/GraphemeClusters.h"
#include "protocol/AppRequest.h"

#include <algorithm>
#include <array>
#include <climits>
#include <map>

namespace orvanta {

namespace {

/// The items of one request by name, each used at most once.
class ItemSet {
public:
    // Goes through the items in order and throws at the first name that is not allowed or was
    // already seen, so the lookups below work on unique names.
    ItemSet(const std::vector<QueryItem>& items, std::initializer_list<std::string_view> allowed) {
        for (const auto& item : items) {
            if (std::find(allowed.begin(), allowed.end(), item.name) == allowed.end()) {
                throw RequestRejected(receipt::unknownItem(item.name));
            }
            // emplace leaves an existing entry alone and reports false, which is how a second item
            // of the same name is noticed, even when both values are equal.
            if (!values_.emplace(item.name, item.value).second) {
                throw RequestRejected(receipt::repeatedItem(item.name));
            }
        }
    }

    /// The value of an item; none when it is absent. An item without a value counts as given
    /// with an empty value, which every check below refuses with its own message.
    std::optional<std::string> optional(const std::string& name) const {
        const auto found = values_.find(name);
        if (found == values_.end()) {
            return std::nullopt;
        }
        return found->second.value_or("");
    }

    std::string required(const std::string& name) const {
        auto value = optional(name);
        if (!value) {
            throw RequestRejected(receipt::missingItem(name));
        }
        return *value;
    }

private:
    std::map<std::string, std::optional<std::string>, std::less<>> values_;
};

// Both ends of the range are allowed. Text that is no number and a number out of range get the
// same message, which the caller picks for the item at hand.
long long numberInRange(const std::string& text, long long low, long long high,
                        std::string_view message) {
    const auto value = parseDecimalInteger(text);
    if (!value || *value < low || *value > high) {
        throw RequestRejected(std::string(message));
    }
    return *value;
}

StartCommand startCommand(const ItemSet& items) {
    StartCommand command;
    // Zero is accepted here as a session without limit, while the extend request starts its range
    // at 1. A value of 1441 is refused by both.
    command.minutes = numberInRange(items.required(ItemName::minutes), 0, maximumSessionMinutes,
                                    receipt::badMinutesStart);
    command.profile = std::string(defaultProfile);
    if (const auto profile = items.optional(ItemName::profile)) {
        if (std::find(profiles.begin(), profiles.end(), *profile) == profiles.end()) {
            throw RequestRejected(std::string(receipt::badProfile));
        }
        command.profile = *profile;
    }
    // A presentation is given to an audience, so its display stays on unless told otherwise.
    command.keepDisplayOn = command.profile == "presentation";
    // An explicit display item overrides the profile's default: "presentation" with "off" gives
    // false, "work" with "on" gives true. This must therefore come after the profile has been
    // settled.
    if (const auto display = items.optional(ItemName::display)) {
        if (*display != "on" && *display != "off") {
            throw RequestRejected(std::string(receipt::badDisplay));
        }
        command.keepDisplayOn = *display == "on";
    }
    return command;
}

LeaseAcquireCommand leaseAcquireCommand(const ItemSet& items) {
    LeaseAcquireCommand command;
    command.name = items.required(ItemName::name);
    // The length is counted in user-perceived characters, not bytes, so a name of 80 accented
    // letters still fits. A name for which no count can be given is refused like an empty one.
    const auto length = graphemeCount(command.name);
    if (!length || *length == 0 || *length > maximumLeaseNameLength) {
        throw RequestRejected(std::string(receipt::badName));
    }
    command.ttlSeconds = numberInRange(items.required(ItemName::ttl), minimumLeaseSeconds,
                                       maximumLeaseSeconds, receipt::badTtl);
    if (const auto pid = items.optional(ItemName::pid)) {
        // The upper bound INT32_MAX is what lets the cast keep the value: 2147483648 is refused
        // before it could be narrowed. Without the item the command names no owner process.
        command.ownerProcessIdentifier =
            static_cast<std::int32_t>(numberInRange(*pid, 1, INT32_MAX, receipt::badPid));
    }
    return command;
}

} // namespace

// None of the allowed lists contains the "request" item, so the caller must take it out of `items`
// first or it is rejected as unknown. Hosts are compared exactly, case included.
AppCommand commandFromRequest(std::string_view host, const std::vector<QueryItem>& items) {
    if (host == RequestHost::start) {
        return startCommand(
            ItemSet(items, {ItemName::minutes, ItemName::profile, ItemName::display}));
    }
    if (host == RequestHost::stop) {
        // This temporary is built only for its constructor's check: with an empty list of allowed
        // names, any item at all is refused.
        ItemSet(items, {});
        return StopCommand{};
    }
    if (host == RequestHost::toggle) {
        ItemSet(items, {});
        return ToggleCommand{};
    }
    if (host == RequestHost::extend) {
        const ItemSet set(items, {ItemName::minutes});
        return ExtendCommand{numberInRange(set.required(ItemName::minutes), 1,
                                           maximumSessionMinutes, receipt::badMinutesExtend)};
    }
    if (host == RequestHost::show) {
        ItemSet(items, {});
        return ShowCommand{};
    }
    if (host == RequestHost::leaseAcquire) {
        return leaseAcquireCommand(ItemSet(items, {ItemName::name, ItemName::ttl, ItemName::pid}));
    }
    if (host == RequestHost::leaseRelease) {
        const ItemSet set(items, {ItemName::id});
        return LeaseReleaseCommand{set.required(ItemName::id)};
    }
    throw RequestRejected(receipt::unknownRequest(host));
}

} // namespace orvanta
