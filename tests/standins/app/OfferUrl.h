#pragma once

#include "standins/app/AppServer.h"
#include "tests/support/RunLoopUntil.h"

#include <asio/io_context.hpp>
#include <string_view>

namespace orvanta::test {

/// Hands `url` to `server` as the URL handler server does: offered again each time the app says
/// it may be, until it is answered; notYet when the app does not say so in time. Takes the
/// server's onReady for itself.
inline UrlAnswer offerUntilAnswered(AppServer& server, asio::io_context& context,
                                    std::string_view url, RequesterProcess& requester) {
    bool readied = false;
    server.onReady([&readied] { readied = true; });
    UrlAnswer answer = server.handle(url, requester);
    while (answer == UrlAnswer::notYet) {
        readied = false;
        if (!runLoopUntil(context, [&] { return readied; })) {
            break;
        }
        answer = server.handle(url, requester);
    }
    server.onReady(nullptr);
    return answer;
}

} // namespace orvanta::test
