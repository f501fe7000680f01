// An admitted client that hands its connection to another process: it renews the lease, passes
// the connection's descriptor (SCM_RIGHTS) to a child it started before connecting, and renews
// again once the child has renewed on the descriptor it received. Prints, one a line,
// "owner REPLY", "receiver REPLY", "owner REPLY", where a reply is e.g. "true active" or
// "closed".

#include "ConnectToHelper.h"
#include "platform/service/CodeIdentityNote.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

ORVANTA_CODE_IDENTITY_NOTE("com.kestrova.orvanta", "KESTROVA42");

namespace {

using namespace orvanta;

int receiveDescriptor(int channel) {
    char byte;
    iovec vector{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    msghdr message{};
    message.msg_iov = &vector;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    if (recvmsg(channel, &message, 0) != 1) {
        return -1;
    }
    cmsghdr* part = CMSG_FIRSTHDR(&message);
    if (!part || part->cmsg_type != SCM_RIGHTS) {
        return -1;
    }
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
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel) != 0) {
        return 1;
    }
    pid_t receiver = fork();
    if (receiver == 0) {
        close(channel[0]);
        int fd = receiveDescriptor(channel[1]);
        std::printf("receiver %s\n", fd < 0 ? "got no descriptor" : test::renewOn(fd, 2).c_str());
        return 0;
    }
    close(channel[1]);
    int fd = test::connectToHelper();
    if (fd < 0) {
        std::perror("cannot connect");
        return 1;
    }
    std::printf("owner %s\n", test::renewOn(fd, 1).c_str());
    std::fflush(stdout);
    if (!sendDescriptor(channel[0], fd)) {
        return 1;
    }
    waitpid(receiver, nullptr, 0);
    std::printf("owner %s\n", test::renewOn(fd, 3).c_str());
    return 0;
}
