#include "ClosedLidClient.h"
#include "TempDir.h"

#include <cstring>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace orvanta::test {
namespace {

/// A helper socket whose one connection is accepted and then not read from, like a helper
/// that is stuck behind a slow power command.
class StuckHelper {
public:
    explicit StuckHelper(const std::string& path) {
        listener_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        EXPECT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(listen(listener_, 4), 0);
    }
    ~StuckHelper() {
        if (client_ >= 0)
            close(client_);
        close(listener_);
    }
    void accept() {
        pollfd ready{listener_, POLLIN, 0};
        ASSERT_EQ(poll(&ready, 1, 5000), 1);
        client_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        ASSERT_GE(client_, 0);
    }
    /// Reads everything the app sent: the sizes of its packets up to the end of the connection,
    /// with -1 for a read that timed out.
    std::vector<ssize_t> drain() {
        std::vector<ssize_t> sizes;
        for (;;) {
            pollfd ready{client_, POLLIN, 0};
            if (poll(&ready, 1, 5000) != 1) {
                sizes.push_back(-1);
                return sizes;
            }
            char buffer[64];
            ssize_t size = recv(client_, buffer, sizeof buffer, 0);
            sizes.push_back(size);
            if (size <= 0)
                return sizes;
        }
    }

private:
    int listener_ = -1;
    int client_ = -1;
};

TEST(AppClosedLidClientTest, AReleaseTheHelperCannotTakeNowEndsTheConnectionInstead) {
    TempDir folder;
    const std::string path = (folder.path() / "helper").string();
    StuckHelper helper(path);
    asio::io_context context;
    ClosedLidClient client(context, path);
    ASSERT_TRUE(client.renew());
    helper.accept();
    std::size_t renewals = 1;
    while (client.renew() && renewals < 100000)
        ++renewals;
    // A renewal that cannot go now is skipped, and the connection stays for the next one.
    ASSERT_GE(client.descriptor(), 0);
    ASSERT_LT(renewals, 100000u);

    client.release();
    EXPECT_EQ(client.descriptor(), -1);
    std::vector<ssize_t> expected(renewals, 22);
    expected.push_back(0);
    EXPECT_EQ(helper.drain(), expected);
}

} // namespace
} // namespace orvanta::test
