/*
 * Connects the client to a fake service on a socket file in a temporary folder and checks the
 * descriptor's flags, the packet boundaries and the errors. A failed connection and a path too
 * long for an address give different exception types.
 */
#include "platform/service/ServiceSocketClient.h"

#include "tests/support/FakeHelperSocket.h"
#include "tests/support/TempDir.h"

#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>

namespace orvanta::test {
namespace {

TEST(ServiceSocketClientTest, ConnectsWithoutWaitingAndKeepsTheConnectionFromChildren) {
    TempDir folder;
    FakeHelperSocket service(folder.path() / "service");
    const FileDescriptor connection = connectToServiceSocket(service.path());
    ASSERT_GE(connection.get(), 0);
    // Non-blocking mode is a status flag of the open file, while close-on-exec belongs to the
    // descriptor, hence the two different queries.
    EXPECT_NE(::fcntl(connection.get(), F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(::fcntl(connection.get(), F_GETFD) & FD_CLOEXEC, 0);

    // One message a packet, as the service reads them.
    ASSERT_TRUE(service.acceptClient());
    ASSERT_EQ(::send(connection.get(), "ab", 2, MSG_NOSIGNAL), 2);
    ASSERT_EQ(::send(connection.get(), "c", 1, MSG_NOSIGNAL), 1);
    EXPECT_EQ(service.nextPacket(), "ab");
    EXPECT_EQ(service.nextPacket(), "c");
}

TEST(ServiceSocketClientTest, ASocketNobodyServesOrNoSocketAddressCanHoldThrows) {
    TempDir folder;
    const auto missing = folder.path() / "service";
    try {
        connectToServiceSocket(missing);
        ADD_FAILURE() << "connected to nothing";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), ENOENT);
        EXPECT_EQ(std::string(error.what()),
                  "cannot connect to " + missing.string() + ": No such file or directory");
    }
    // A Unix socket address holds 108 path bytes on Linux, so a 200-character name fails before
    // any connection could be tried.
    EXPECT_THROW(connectToServiceSocket(folder.path() / std::string(200, 'x')), std::length_error);
}

} // namespace
} // namespace orvanta::test
