/*
 * Asks for the identity at the other end of a socket, once with a real peer, the test process
 * itself, and once with a descriptor that has none.
 */
#include "PeerCodeIdentity.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvanta::test {
namespace {

TEST(PeerCodeIdentityTest, ReadsThePeersExecutableWithEitherPinning) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
    struct stat self {};
    ASSERT_EQ(stat("/proc/self/exe", &self), 0);
    // Owned by root and not writable for group or others: 0755 passes, 0775 leaves 020 and does
    // not. Computed here because it depends on where the tests were built.
    bool installed = self.st_uid == 0 && (self.st_mode & 022) == 0;
    // The peer of this pair is this very test program, whose note TestIdentity.cpp embeds.
    for (ProcessPinning pinning : {ProcessPinning::pidfd, ProcessPinning::startTime}) {
        PeerCodeIdentity identity = peerCodeIdentity(pair[0], pinning);
        EXPECT_EQ(identity.administratorInstalled, installed);
        EXPECT_EQ(identity.note,
                  (ElfIdentityNote{"org.orvanta.tests.helper-service", "TESTTEAM01"}));
    }
    close(pair[0]);
    close(pair[1]);
}

TEST(PeerCodeIdentityTest, SomethingThatIsNoConnectedSocketHasNoIdentity) {
    // A duplicate, so that closing it leaves the real standard input open.
    int fd = dup(STDIN_FILENO);
    PeerCodeIdentity identity = peerCodeIdentity(fd);
    EXPECT_FALSE(identity.administratorInstalled);
    EXPECT_EQ(identity.note, std::nullopt);
    close(fd);
}

} // namespace
} // namespace orvanta::test
