/*
 * Takes a request URL apart from its end inwards: fragment, query, then scheme, authority and
 * path. The query is decoded into items first and the request identifier is taken out of them
 * before anything is checked. The checks then run in a fixed order, and the first that fails sets
 * the problem and returns, so items are handed over only when there is no problem.
 */
#include "ParsedRequestUrl.h"

#include "ReceiptMessages.h"
#include "platform/text/PercentEncoded.h"

#include <algorithm>
#include <cctype>

namespace orvanta {

namespace {

// Space (0x20) and DEL (0x7f) are refused. Bytes from 0x80 up fail as well, whether char is signed
// (negative, so below 0x20) or unsigned.
bool usableRequestID(std::string_view id) {
    return !id.empty() && id.size() <= maximumRequestIDLength &&
           std::all_of(id.begin(), id.end(), [](char c) { return c > 0x20 && c < 0x7f; });
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // std::tolower is undefined for negative values other than EOF, hence the casts.
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

struct RawItems {
    std::vector<QueryItem> items;
    bool broken = false;
};

// Splits before decoding, so an encoded %26 or %3D stays part of a name or value. "a=1&&b" gives a
// with value 1 and b with no value. A piece that cannot be decoded is left out and marks the
// result broken, but the rest is still read, so the identifier can be found.
RawItems splitQuery(std::string_view query) {
    RawItems result;
    while (!query.empty()) {
        const auto end = query.find('&');
        const std::string_view piece = query.substr(0, end);
        query = end == std::string_view::npos ? std::string_view() : query.substr(end + 1);
        if (piece.empty()) {
            continue;
        }
        const auto equals = piece.find('=');
        const auto name = percentDecoded(piece.substr(0, equals));
        QueryItem item;
        if (!name) {
            result.broken = true;
            continue;
        }
        item.name = *name;
        if (equals != std::string_view::npos) {
            item.value = percentDecoded(piece.substr(equals + 1));
            if (!item.value) {
                result.broken = true;
                continue;
            }
        }
        result.items.push_back(std::move(item));
    }
    return result;
}

} // namespace

ParsedRequestUrl parseRequestUrl(std::string_view url) {
    ParsedRequestUrl result;
    std::string_view rest = url;
    // The fragment goes first, so that a '?' after '#' does not start a query.
    if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
        rest = rest.substr(0, hash);
    }
    std::string_view query;
    bool hasQuery = false;
    if (const auto question = rest.find('?'); question != std::string_view::npos) {
        query = rest.substr(question + 1);
        rest = rest.substr(0, question);
        hasQuery = true;
    }

    // The identifier is looked for first, so that even a request that is wrong in every
    // other way can be answered.
    RawItems raw = splitQuery(query);
    bool repeatedRequest = false;
    bool requestWithoutValue = false;
    bool seenRequest = false;
    for (auto item = raw.items.begin(); item != raw.items.end();) {
        if (item->name != ItemName::request) {
            ++item;
            continue;
        }
        // Only the first "request" item counts, even when its value is unusable:
        // "request=&request=a" yields no identifier.
        if (seenRequest) {
            repeatedRequest = true;
            ++item;
            continue;
        }
        seenRequest = true;
        if (item->value && usableRequestID(*item->value)) {
            result.requestID = *item->value;
        } else {
            requestWithoutValue = true;
        }
        item = raw.items.erase(item);
    }

    const auto colon = rest.find(':');
    if (colon == std::string_view::npos ||
        !equalsIgnoringCase(rest.substr(0, colon), requestScheme)) {
        result.problem = std::string(receipt::notOrvantaUrl);
        return result;
    }
    rest = rest.substr(colon + 1);
    if (!rest.starts_with("//")) {
        result.problem = std::string(receipt::malformedUrl);
        return result;
    }
    rest = rest.substr(2);
    const auto slash = rest.find('/');
    const std::string_view authority = rest.substr(0, slash);
    const std::string_view path =
        slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    // Decoding comes before the search for '@' and ':', so an encoded %40 or %3A in the host is
    // refused too.
    const auto host = percentDecoded(authority);
    // A URL with no '?' is malformed here, while one that ends in a bare '?' passes and is then
    // reported as missing its request item.
    if (raw.broken || !host || host->empty() || (path != "" && path != "/") || !hasQuery ||
        host->find_first_of("@:") != std::string::npos) {
        result.problem = std::string(receipt::malformedUrl);
        return result;
    }
    result.host = *host;
    if (!seenRequest || requestWithoutValue) {
        // Without an identifier nobody waits for the receipt; the problem is kept for the log.
        result.problem = receipt::missingItem(ItemName::request);
        return result;
    }
    if (repeatedRequest) {
        result.problem = receipt::repeatedItem(ItemName::request);
        return result;
    }
    result.items = std::move(raw.items);
    return result;
}

} // namespace orvanta
