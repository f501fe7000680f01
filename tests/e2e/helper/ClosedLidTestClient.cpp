// A small client of the closed-lid helper's socket for the black-box tests. It reads one
// command a line from standard input and prints one line for each:
//
//   renew ONLYONPOWER LIMIT SECONDS   prints the reply, e.g. "true active"
//   release                           prints the reply, e.g. "true ready"
//   raw HEX                           sends the bytes as one packet, prints the reply or "closed"
//   stress CALLS                      makes CALLS mixed calls, up to 8 in flight, and prints
//                                     "stress CALLS ok" when every call got exactly one reply,
//                                     in order, with a word of the reply vocabulary
//   exec PATH                         replaces itself with PATH --fd N on the same connection
//   toggle PAIRS                      sends PAIRS of renewals (0 0 20) and releases, up to 8
//                                     calls in flight, and prints "toggle PAIRS ok" when every
//                                     call got its reply in order
//   abandon ONLYONPOWER LIMIT SECONDS sends a renewal and closes the connection at once,
//                                     without its reply, and prints "abandoned"; the process
//                                     stays until its input ends
//
// When the helper ends the connection the client prints "closed" and exits 0. With --uid N it
// gives up root for user N before it connects; with --fd N it speaks over the connection it was
// handed as descriptor N instead. Built in variants that differ only in the identity note they
// carry.

#include "ConnectToHelper.h"
#include "platform/base/LocalSocketAddress.h"
#include "platform/service/CodeIdentityNote.h"
#include "protocol/HelperPacket.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <grp.h>
#include <iostream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#if defined(TEST_CLIENT_IDENTIFIER) && defined(TEST_CLIENT_TEAM)
ORVANTA_CODE_IDENTITY_NOTE(TEST_CLIENT_IDENTIFIER, TEST_CLIENT_TEAM);
#endif

namespace {

using namespace orvanta;

struct Closed {};

class Connection {
public:
    explicit Connection(int fd) : fd_(fd) {}

    int descriptor() const { return fd_; }

    void send(const std::vector<std::uint8_t>& packet) {
        if (::send(fd_, packet.data(), packet.size(), MSG_NOSIGNAL) < 0) {
            throw Closed{};
        }
    }

    ReplyPacket receive() {
        std::uint8_t buffer[HelperPacket::largestReply + 1];
        ssize_t size;
        do {
            size = recv(fd_, buffer, sizeof buffer, 0);
        } while (size < 0 && errno == EINTR);
        if (size <= 0) {
            throw Closed{};
        }
        auto reply = HelperPacket::decodeReply({buffer, static_cast<std::size_t>(size)});
        if (!reply) {
            std::cout << "malformed reply" << std::endl;
            std::exit(3);
        }
        return *reply;
    }

    std::string call(const RequestPacket& request, std::uint32_t id) {
        send(HelperPacket::encodeRequest(request));
        ReplyPacket reply = receive();
        if (reply.call != id) {
            return "wrong call " + std::to_string(reply.call);
        }
        return (reply.success ? "true " : "false ") + reply.word;
    }

private:
    int fd_;
};

bool inVocabulary(const ReplyPacket& reply) {
    static const std::set<std::string> failures = {"conflict", "unavailable", "invalidRequest",
                                                   "power",    "thermal",     "restoreFailed"};
    if (reply.success) {
        return reply.word == "active" || reply.word == "ready";
    }
    return failures.count(reply.word) > 0;
}

std::string stress(Connection& connection, std::uint32_t& next, int calls) {
    std::mt19937 random(static_cast<unsigned>(getpid()));
    std::deque<std::uint32_t> inFlight;
    int sent = 0, replied = 0;
    while (replied < calls) {
        while (sent < calls && inFlight.size() < 8) {
            std::uint32_t id = next++;
            if (random() % 4 == 0) {
                connection.send(HelperPacket::encodeRequest(ReleasePacket{id}));
            } else {
                connection.send(HelperPacket::encodeRequest(RenewPacket{id, false, 0, 10}));
            }
            inFlight.push_back(id);
            ++sent;
        }
        ReplyPacket reply = connection.receive();
        if (inFlight.empty() || reply.call != inFlight.front()) {
            return "stress reply out of order for call " + std::to_string(reply.call);
        }
        if (!inVocabulary(reply)) {
            return "stress unexpected reply " + reply.word;
        }
        inFlight.pop_front();
        ++replied;
    }
    return "stress " + std::to_string(calls) + " ok";
}

std::string toggle(Connection& connection, std::uint32_t& next, int pairs) {
    std::deque<std::uint32_t> inFlight;
    const int calls = 2 * pairs;
    int sent = 0;
    int replied = 0;
    while (replied < calls) {
        while (sent < calls && inFlight.size() < 8) {
            std::uint32_t id = next++;
            if (sent % 2 == 0) {
                connection.send(HelperPacket::encodeRequest(RenewPacket{id, false, 0, 20}));
            } else {
                connection.send(HelperPacket::encodeRequest(ReleasePacket{id}));
            }
            inFlight.push_back(id);
            ++sent;
        }
        ReplyPacket reply = connection.receive();
        if (inFlight.empty() || reply.call != inFlight.front()) {
            return "toggle reply out of order for call " + std::to_string(reply.call);
        }
        inFlight.pop_front();
        ++replied;
    }
    return "toggle " + std::to_string(pairs) + " ok";
}

std::vector<std::uint8_t> fromHex(const std::string& text) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

int run(Connection& connection) {
    std::uint32_t next = 1;
    std::string line;
    try {
        while (std::getline(std::cin, line)) {
            std::istringstream words(line);
            std::string command;
            words >> command;
            std::string result;
            if (command == "renew") {
                int onlyOnPower = 0;
                std::int64_t limit = 0;
                double seconds = 0;
                words >> onlyOnPower >> limit >> seconds;
                std::uint32_t id = next++;
                result = connection.call(RenewPacket{id, onlyOnPower != 0, limit, seconds}, id);
            } else if (command == "release") {
                std::uint32_t id = next++;
                result = connection.call(ReleasePacket{id}, id);
            } else if (command == "raw") {
                std::string hex;
                words >> hex;
                connection.send(fromHex(hex));
                ReplyPacket reply = connection.receive();
                result = (reply.success ? "true " : "false ") + reply.word;
            } else if (command == "exec") {
                std::string path;
                words >> path;
                std::string fd = std::to_string(connection.descriptor());
                std::cout.flush();
                fcntl(connection.descriptor(), F_SETFD, 0);
                execl(path.c_str(), path.c_str(), "--fd", fd.c_str(), static_cast<char*>(nullptr));
                result = std::string("cannot exec: ") + std::strerror(errno);
            } else if (command == "stress") {
                int calls = 0;
                words >> calls;
                result = stress(connection, next, calls);
            } else if (command == "toggle") {
                int pairs = 0;
                words >> pairs;
                result = toggle(connection, next, pairs);
            } else if (command == "abandon") {
                int onlyOnPower = 0;
                std::int64_t limit = 0;
                double seconds = 0;
                words >> onlyOnPower >> limit >> seconds;
                connection.send(HelperPacket::encodeRequest(
                    RenewPacket{next++, onlyOnPower != 0, limit, seconds}));
                ::close(connection.descriptor());
                result = "abandoned";
            } else {
                std::cerr << "unknown command: " << line << std::endl;
                return 2;
            }
            std::cout << result << std::endl;
        }
    } catch (const Closed&) {
        std::cout << "closed" << std::endl;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--fd") {
        // A connection made by another program, kept open across the exec: no close-on-exec.
        Connection connection(std::stoi(argv[2]));
        return run(connection);
    }
    if (argc == 3 && std::string(argv[1]) == "--uid") {
        uid_t uid = static_cast<uid_t>(std::stoul(argv[2]));
        if (setgroups(0, nullptr) != 0 || setresgid(uid, uid, uid) != 0 ||
            setresuid(uid, uid, uid) != 0) {
            std::perror("cannot change user");
            return 1;
        }
    }
    int fd = orvanta::test::connectToHelper();
    if (fd < 0) {
        std::perror("cannot connect");
        return 1;
    }
    Connection connection(fd);
    return run(connection);
}
