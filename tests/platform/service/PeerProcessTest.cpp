/*
 * Checks that a peer obtained from a connected socket stays tied to the program that was running
 * when it was pinned. The first test uses a socket pair, so the test program is its own peer under
 * both kinds of pinning. The later one uses `ChildPeer`, a forked child that first runs the same
 * image, then executes another on command and is finally killed. The order connect, pin, exec,
 * kill matters, because each step changes what the pinned peer may still claim.
 */
#include "platform/service/PeerProcess.h"

#include <csignal>
#include <cstddef>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orvanta::test {
namespace {

TEST(PeerProcessTest, ReadsThePeersExecutableWithEitherPinning) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
    struct stat self {};
    ASSERT_EQ(stat("/proc/self/exe", &self), 0);
    // The expectation is computed because the owner and mode of the test binary depend on the
    // build. Mask 022 covers write permission for group and others: 0755 passes, 0775 does not.
    bool installed = self.st_uid == 0 && (self.st_mode & 022) == 0;
    // The peer of this pair is this very test program, whose note TestIdentity.cpp embeds.
    for (ProcessPinning pinning : {ProcessPinning::pidfd, ProcessPinning::startTime}) {
        auto peer = PeerProcess::of(pair[0], pinning);
        ASSERT_TRUE(peer);
        EXPECT_EQ(peer->processID(), getpid());
        EXPECT_TRUE(peer->alive());
        PeerCodeIdentity identity = peer->codeIdentity();
        EXPECT_EQ(identity.administratorInstalled, installed);
        EXPECT_EQ(identity.note,
                  (ElfIdentityNote{"org.orvanta.tests.helper-service", "TESTTEAM01"}));
        EXPECT_TRUE(peer->sent(getpid()));
        EXPECT_FALSE(peer->sent(getpid() + 1));
        EXPECT_FALSE(peer->sent(0));
    }
    close(pair[0]);
    close(pair[1]);
}

TEST(PeerProcessTest, SomethingThatIsNoConnectedSocketHasNoPeer) {
    int fd = dup(STDIN_FILENO);
    EXPECT_FALSE(PeerProcess::of(fd));
    close(fd);
}

/// A child connected to this process that execs `program` once told to.
class ChildPeer {
public:
    // The socket listens before the fork, so the child's connect cannot come too early. The child
    // then blocks on the pipe, which keeps it on the test's own image until `exec` is called.
    explicit ChildPeer(const char* program) {
        int listening = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::string name = "orvanta-peer-test-" + std::to_string(getpid());
        // The leading NUL puts the name in Linux's abstract namespace, so no file is left behind,
        // and the pid keeps parallel runs apart. `length` stops at the last character because
        // trailing zeros would count as part of the name.
        name.copy(address.sun_path + 1, sizeof address.sun_path - 2);
        auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
        if (bind(listening, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            listen(listening, 1) != 0 || pipe2(go_, O_CLOEXEC) != 0) {
            throw std::runtime_error("cannot set up the child peer");
        }
        pid_ = fork();
        if (pid_ == 0) {
            // Unlike the other descriptors this one lacks `SOCK_CLOEXEC`, so the connection
            // outlives the exec.
            int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
            char byte;
            if (connect(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
                read(go_[0], &byte, 1) != 1) {
                _exit(1);
            }
            execl(program, program, "30", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(go_[0]);
        socket_ = accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
        close(listening);
    }
    ~ChildPeer() {
        kill(pid_, SIGKILL);
        reap();
        close(go_[1]);
        close(socket_);
    }

    pid_t pid() const { return pid_; }
    int socket() const { return socket_; }
    void exec() { ASSERT_EQ(write(go_[1], "x", 1), 1); }
    // Negating the pid marks it as reaped, so a second call does not wait again. After reaping
    // 4321, `pid()` gives -4321, and a caller who wants the old number negates it back.
    void reap() {
        if (pid_ > 0 && waitpid(pid_, nullptr, 0) == pid_) {
            pid_ = -pid_;
        }
    }

private:
    pid_t pid_ = -1;
    int socket_ = -1;
    int go_[2] = {-1, -1};
};

// The `error_code` overload gives an empty path instead of throwing when the link cannot be read.
std::string executable(pid_t pid) {
    std::error_code error;
    return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
}

TEST(PeerProcessTest, APeerThatExecutesAnotherImageOrEndsIsNoLongerThePeerThatWasPinned) {
    ChildPeer child("/bin/sleep");
    auto peer = PeerProcess::of(child.socket());
    ASSERT_TRUE(peer);
    EXPECT_EQ(peer->processID(), child.pid());
    EXPECT_TRUE(peer->sent(child.pid()));
    EXPECT_EQ(peer->codeIdentity().note,
              (ElfIdentityNote{"org.orvanta.tests.helper-service", "TESTTEAM01"}));

    std::string self = executable(getpid());
    child.exec();
    // `exec` only wakes the child, so the image changes some time later; this polls once a
    // millisecond, up to 2000 times.
    ASSERT_TRUE([&] {
        for (int i = 0; i < 2000 && executable(child.pid()) == self; ++i) {
            usleep(1000);
        }
        return executable(child.pid()) != self;
    }());
    // An exec keeps the pid, so the process still lives, yet it may no longer speak for the pinned
    // image or show its note.
    EXPECT_TRUE(peer->alive());
    EXPECT_FALSE(peer->sent(child.pid()));
    EXPECT_EQ(peer->codeIdentity().note, std::nullopt);

    kill(child.pid(), SIGKILL);
    child.reap();
    EXPECT_FALSE(peer->alive());
    EXPECT_FALSE(peer->sent(-child.pid()));
}

} // namespace
} // namespace orvanta::test
