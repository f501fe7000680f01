/*
 * Checks how a path becomes a Unix socket address although the address has little room for it. A
 * path that fits is used as it is, a longer one goes through /proc/self/fd when the caller holds
 * its folder open, and one that fits neither way raises std::length_error. The deep folder test
 * also binds and connects, to show that the short address reaches the real folder.
 */
#include "platform/base/LocalSocketAddress.h"

#include "platform/base/FileDescriptor.h"
#include "tests/support/TempDir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>

namespace orvanta {
namespace {

namespace fs = std::filesystem;

// 108 bytes on Linux, which have to hold the terminating zero too.
constexpr std::size_t addressRoom = sizeof(sockaddr_un{}.sun_path);

/// A folder below `base` whose path is longer than a socket address holds.
fs::path deepFolder(const fs::path& base) {
    fs::path folder = base;
    // Each turn adds 61 characters, a slash and the name. A base of 20 grows to 81 and then to
    // 142, which is past 108, while each single name stays short enough for the file system.
    while (folder.native().size() <= addressRoom) {
        folder /= std::string(60, 'd');
    }
    fs::create_directories(folder);
    return folder;
}

FileDescriptor openFolder(const fs::path& folder) {
    // O_PATH is enough for a descriptor that just marks a place, and it needs no read permission
    // on the folder.
    return FileDescriptor(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

/// Binds a listening socket at `address`; the descriptor, or -1.
FileDescriptor listenAt(const sockaddr_un& address) {
    FileDescriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(socket.get(), 1) != 0) {
        return FileDescriptor();
    }
    return socket;
}

bool connectsTo(const sockaddr_un& address) {
    FileDescriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // A stream connect() succeeds once the connection is queued, so the listener need not accept.
    return ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) ==
           0;
}

TEST(LocalSocketAddress, IsThePathWhenItFitsAndRefusesOneThatDoesNot) {
    EXPECT_STREQ(localSocketAddress("/run/orvanta/helper").sun_path, "/run/orvanta/helper");
    EXPECT_EQ(localSocketAddress("/run/orvanta/helper").sun_family, AF_UNIX);
    EXPECT_THROW(localSocketAddress(""), std::length_error);
    // With the slash this is 109 characters, too many even without a terminating zero.
    EXPECT_THROW(localSocketAddress("/" + std::string(addressRoom, 'x')), std::length_error);
}

TEST(LocalSocketAddress, ASocketInADeepFolderIsReachedThroughTheOpenFolder) {
    test::TempDir base;
    const fs::path folder = deepFolder(base.path());
    // Has to stay open while the address is in use, since the address refers to the folder by this
    // descriptor's number.
    const FileDescriptor open = openFolder(folder);
    ASSERT_GE(open.get(), 0);
    const fs::path socketPath = folder / "app.socket";

    const sockaddr_un address = localSocketAddress(socketPath, open.get());
    EXPECT_EQ(std::string(address.sun_path).rfind("/proc/self/fd/", 0), 0u) << address.sun_path;
    const FileDescriptor listener = listenAt(address);
    ASSERT_GE(listener.get(), 0);
    EXPECT_TRUE(fs::is_socket(socketPath)) << "the socket is made in the deep folder itself";
    EXPECT_TRUE(connectsTo(localSocketAddress(socketPath, open.get())));
}

TEST(LocalSocketAddress, ASocketInAShallowFolderKeepsItsOwnPath) {
    test::TempDir base;
    const FileDescriptor open = openFolder(base.path());
    const fs::path socketPath = base.path() / "app.socket";
    // An open folder does not force the detour: a path that fits is kept.
    EXPECT_EQ(std::string(localSocketAddress(socketPath, open.get()).sun_path),
              socketPath.native());
}

TEST(LocalSocketAddress, ANameTooLongEvenThroughTheOpenFolderIsRefused) {
    test::TempDir base;
    const FileDescriptor open = openFolder(base.path());
    // The name alone is 108 characters, which leaves no room for any folder in front of it.
    EXPECT_THROW(localSocketAddress(base.path() / std::string(addressRoom, 'n'), open.get()),
                 std::length_error);
}

} // namespace
} // namespace orvanta
