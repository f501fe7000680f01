// An admitted client that hands its connection to another process: it renews the lease, passes
// the connection's descriptor (SCM_RIGHTS) to a child it started before connecting, and renews
// again once the child has renewed on the descriptor it received. Prints, one a line,
// "owner REPLY", "receiver REPLY", "owner REPLY", where a reply is e.g. "true active" or
// "closed".

#include "closedlid/ClosedLidConstants.h"
#include "helper/HelperPacket.h"
#include "platform/base/LocalSocketAddress.h"
#include "platform/service/CodeIdentityNote.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

ORVANTA_CODE_IDENTITY_NOTE("com.kestrova.orvanta", "KESTROVA42");

namespace {

using namespace orvanta;

std::string renew(int fd, std::uint32_t call) {
    auto packet = HelperPacket::encodeRequest(RenewPacket{call, false, 0, 20});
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

int receiveDescriptor(int channel) {
    char byte;
    iovec vector{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    msghdr message{};
    message.msg_iov = &vector;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    if (recvmsg(channel, &message, 0) != 1)
        return -1;
    cmsghdr* part = CMSG_FIRSTHDR(&message);
    if (!part || part->cmsg_type != SCM_RIGHTS)
        return -1;
    int fd;
    std::memcpy(&fd, CMSG_DATA(part), sizeof fd);
    return fd;
}

bool sendDescriptor(int channel, int fd) {
    char byte = 0;
    iovec vector{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &vector;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* part = CMSG_FIRSTHDR(&message);
    part->cmsg_level = SOL_SOCKET;
    part->cmsg_type = SCM_RIGHTS;
    part->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(part), &fd, sizeof fd);
    return sendmsg(channel, &message, 0) == 1;
}

} // namespace

int main() {
    int channel[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel) != 0)
        return 1;
    pid_t receiver = fork();
    if (receiver == 0) {
        close(channel[0]);
        int fd = receiveDescriptor(channel[1]);
        std::printf("receiver %s\n", fd < 0 ? "got no descriptor" : renew(fd, 2).c_str());
        return 0;
    }
    close(channel[1]);
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    const sockaddr_un address =
        localSocketAddress("/run/orvanta/" + std::string(ClosedLidConstants::service));
    if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        std::perror("cannot connect");
        return 1;
    }
    std::printf("owner %s\n", renew(fd, 1).c_str());
    std::fflush(stdout);
    if (!sendDescriptor(channel[0], fd))
        return 1;
    waitpid(receiver, nullptr, 0);
    std::printf("owner %s\n", renew(fd, 3).c_str());
    return 0;
}
