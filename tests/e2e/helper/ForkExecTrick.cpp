// A program without the identity note that tries to pass for the admitted client: it connects
// to the closed-lid helper, forks a child that keeps the connection, and replaces itself with
// the admitted client on that same connection (ADMITTED --fd N).
//
//   closedlid-fork-exec-trick ADMITTED
//
// Before the exec it prints "child PID". The child waits for SIGUSR1, then renews the lease with
// values of its own choosing and prints "child " and the reply, or "child closed".

#include "closedlid/ClosedLidConstants.h"
#include "helper/HelperPacket.h"
#include "platform/base/LocalSocketAddress.h"

#include <csignal>
#include <cstdio>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using namespace orvanta;

int connectToHelper() {
    int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    const sockaddr_un address =
        localSocketAddress("/run/orvanta/" + std::string(ClosedLidConstants::service));
    if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return -1;
    return fd;
}

std::string renew(int fd) {
    auto packet = HelperPacket::encodeRequest(RenewPacket{1, false, 0, 20});
    if (send(fd, packet.data(), packet.size(), MSG_NOSIGNAL) < 0)
        return "closed";
    std::uint8_t buffer[HelperPacket::largestReply + 1];
    ssize_t size = recv(fd, buffer, sizeof buffer, 0);
    if (size <= 0)
        return "closed";
    auto reply = HelperPacket::decodeReply({buffer, static_cast<std::size_t>(size)});
    if (!reply)
        return "malformed reply";
    return (reply->success ? "true " : "false ") + reply->word;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: closedlid-fork-exec-trick ADMITTED\n", stderr);
        return 2;
    }
    int fd = connectToHelper();
    if (fd < 0) {
        std::perror("cannot connect");
        return 1;
    }
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    sigprocmask(SIG_BLOCK, &usr1, nullptr);
    pid_t child = fork();
    if (child < 0) {
        std::perror("cannot fork");
        return 1;
    }
    if (child == 0) {
        int signal = 0;
        sigwait(&usr1, &signal);
        std::printf("child %s\n", renew(fd).c_str());
        return 0;
    }
    sigprocmask(SIG_UNBLOCK, &usr1, nullptr);
    std::printf("child %d\n", static_cast<int>(child));
    std::fflush(stdout);
    std::string descriptor = std::to_string(fd);
    execl(argv[1], argv[1], "--fd", descriptor.c_str(), static_cast<char*>(nullptr));
    std::perror("cannot exec");
    return 1;
}
