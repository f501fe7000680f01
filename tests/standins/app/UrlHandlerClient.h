#pragma once

#include "platform/base/LocalSocketAddress.h"
#include "platform/urlhandler/UrlHandlerChannel.h"

#include <asio/io_context.hpp>
#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace orvanta::test {

/// The opener's side of the URL handler channel, for tests that run the app's loop
/// in-process: a connection to `socket`.
inline int connectUrlClient(const std::filesystem::path& socket) {
    const sockaddr_un address = localSocketAddress(socket);
    const int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    return client;
}

/// Hands `url` to the app on `client` without waiting.
inline void sendUrl(int client, const std::string& url) {
    const std::string frame = urlFrame(url);
    ASSERT_EQ(::send(client, frame.data(), frame.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(frame.size()));
}

/// Runs `context` until `client` is answered (or two seconds pass) and closes it; the answer,
/// 0 for none.
inline char answerOn(asio::io_context& context, int client) {
    using namespace std::chrono_literals;
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    char answer = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        context.run_for(5ms);
        const ssize_t count = ::recv(client, &answer, 1, MSG_DONTWAIT);
        if (count == 1) {
            break;
        }
        answer = 0;
        if (count == 0) {
            break;
        }
    }
    ::close(client);
    return answer;
}

} // namespace orvanta::test
