// Load on the closed-lid helper's socket, for the tests and the benchmark of a flood:
//
//   closedlid-flood-client churn         connects and hangs up again, as fast as it can, until
//                                        it is killed
//   closedlid-flood-client hold COUNT    opens COUNT connections, sends each more requests than
//                                        the helper keeps waiting for replies, and never reads;
//                                        then prints "open N" (the connections the helper has
//                                        not closed) for each line read from standard input
//
// Built with the admitted identity note and without one.

#include "ConnectToHelper.h"
#include "platform/service/CodeIdentityNote.h"
#include "protocol/HelperPacket.h"

#include <cstdio>
#include <iostream>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#if defined(TEST_CLIENT_IDENTIFIER) && defined(TEST_CLIENT_TEAM)
ORVANTA_CODE_IDENTITY_NOTE(TEST_CLIENT_IDENTIFIER, TEST_CLIENT_TEAM);
#endif

namespace {

using namespace orvanta;

constexpr int requestsPerConnection = 40;

using test::connectToHelper;

[[noreturn]] void churn() {
    for (;;) {
        int fd = connectToHelper();
        if (fd >= 0) {
            close(fd);
        }
    }
}

int hold(int count) {
    std::vector<int> held;
    for (int i = 0; i < count; ++i) {
        int fd = connectToHelper();
        if (fd < 0) {
            std::perror("cannot connect");
            return 1;
        }
        held.push_back(fd);
    }
    for (int fd : held) {
        for (int call = 1; call <= requestsPerConnection; ++call) {
            auto packet =
                HelperPacket::encodeRequest(RenewPacket{std::uint32_t(call), false, 0, 20});
            if (send(fd, packet.data(), packet.size(), MSG_DONTWAIT | MSG_NOSIGNAL) < 0) {
                break;
            }
        }
    }
    std::string line;
    while (std::getline(std::cin, line)) {
        std::vector<pollfd> ready;
        for (int fd : held) {
            ready.push_back({fd, POLLRDHUP, 0});
        }
        poll(ready.data(), ready.size(), 0);
        int open = 0;
        for (const auto& entry : ready) {
            open += (entry.revents & (POLLRDHUP | POLLHUP)) == 0;
        }
        std::cout << "open " << open << std::endl;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    std::string mode = argc >= 2 ? argv[1] : "";
    if (argc == 2 && mode == "churn") {
        churn();
    }
    if (argc == 3 && mode == "hold") {
        return hold(std::stoi(argv[2]));
    }
    std::fputs("usage: closedlid-flood-client churn | hold COUNT\n", stderr);
    return 2;
}
