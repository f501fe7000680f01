// Figures for the closed-lid helper, run as root in a private mount namespace like the
// black-box tests: its idle peak memory, the round trip of a renewal of a held lease and of
// a first renewal (four runs of the pmset stand-in), and the round trip of the owner's renewals
// every 100 ms while its socket is flooded (8 programs connecting and hanging up without end as
// one user, 300 admitted connections that never read as another). Prints figures; asserts
// nothing.

#include "platform/base/LocalSocketAddress.h"
#include "platform/service/CodeIdentityNote.h"
#include "protocol/HelperPacket.h"
#include "tests/e2e/helper/FloodLoad.h"
#include "tests/e2e/helper/HelperNamespace.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <grp.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// The measuring child speaks to the helper as the app would, so it carries the app's identity.
ORVANTA_CODE_IDENTITY_NOTE("com.kestrova.orvanta", "KESTROVA42");

namespace {

using namespace orvanta;
using Clock = std::chrono::steady_clock;

constexpr int heldRounds = 1000;
constexpr int firstRounds = 50;
constexpr int floodRounds = 150;

long statusKiB(pid_t pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) == 0) {
            return std::stol(line.substr(field.size() + 1));
        }
    }
    return -1;
}

/// The value below which `share` of the values lie (nearest rank).
double percentile(std::vector<double> values, double share) {
    std::sort(values.begin(), values.end());
    auto rank = static_cast<std::size_t>(share * static_cast<double>(values.size()));
    return values[std::min(rank, values.size() - 1)];
}

double median(std::vector<double> values) {
    return percentile(std::move(values), 0.5);
}

class Peer {
public:
    Peer() {
        fd_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        const sockaddr_un address = localSocketAddress(test::socketPath);
        if (connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            throw std::runtime_error("cannot connect");
        }
    }
    ~Peer() { close(fd_); }

    /// Milliseconds from sending the request to having its reply.
    double timed(const RequestPacket& request, const char* expected) {
        auto packet = HelperPacket::encodeRequest(request);
        auto start = Clock::now();
        if (send(fd_, packet.data(), packet.size(), MSG_NOSIGNAL) < 0) {
            throw std::runtime_error("send failed");
        }
        std::uint8_t buffer[HelperPacket::largestReply];
        ssize_t size = recv(fd_, buffer, sizeof buffer, 0);
        auto end = Clock::now();
        auto reply = HelperPacket::decodeReply({buffer, size > 0 ? std::size_t(size) : 0});
        if (!reply || reply->word != expected) {
            throw std::runtime_error(std::string("unexpected reply, wanted ") + expected);
        }
        return std::chrono::duration<double, std::milli>(end - start).count();
    }

private:
    int fd_ = -1;
};

/// Runs in a child that has given up root, as the helper admits no root peer.
std::string measureRenewals() {
    Peer peer;
    std::uint32_t call = 1;
    std::vector<double> first, held;
    for (int round = 0; round < firstRounds; ++round) {
        first.push_back(peer.timed(RenewPacket{call++, false, 0, 20}, "active"));
        peer.timed(ReleasePacket{call++}, "ready");
    }
    peer.timed(RenewPacket{call++, false, 0, 20}, "active");
    for (int round = 0; round < heldRounds; ++round) {
        held.push_back(peer.timed(RenewPacket{call++, false, 0, 20}, "active"));
    }
    peer.timed(ReleasePacket{call++}, "ready");
    std::ostringstream out;
    out << median(held) << " " << median(first);
    return out.str();
}

/// The owner's renewals, one every 100 ms, while the socket is flooded.
std::string measureFloodedRenewals() {
    Peer peer;
    std::uint32_t call = 1;
    std::vector<double> rounds;
    peer.timed(RenewPacket{call++, false, 0, 20}, "active");
    for (int round = 0; round < floodRounds; ++round) {
        rounds.push_back(peer.timed(RenewPacket{call++, false, 0, 20}, "active"));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    peer.timed(ReleasePacket{call++}, "ready");
    std::ostringstream out;
    out << percentile(rounds, 0.5) << " " << percentile(rounds, 0.99) << " "
        << *std::max_element(rounds.begin(), rounds.end());
    return out.str();
}

/// What `measure` returned in a child running as nobody, or "error ..." when it failed.
std::string asNobody(const std::function<std::string()>& measure) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) {
        return "error cannot make a pipe";
    }
    pid_t child = fork();
    if (child == 0) {
        close(pipeFds[0]);
        std::string result;
        if (setgroups(0, nullptr) != 0 || setresgid(test::nobody, test::nobody, test::nobody) ||
            setresuid(test::nobody, test::nobody, test::nobody)) {
            result = "error cannot change user";
        } else {
            try {
                result = measure();
            } catch (const std::exception& error) {
                result = std::string("error ") + error.what();
            }
        }
        if (write(pipeFds[1], result.data(), result.size()) < 0) {
            _exit(1);
        }
        _exit(0);
    }
    close(pipeFds[1]);
    std::string result;
    char chunk[256];
    ssize_t got;
    while ((got = read(pipeFds[0], chunk, sizeof chunk)) > 0) {
        result.append(chunk, static_cast<std::size_t>(got));
    }
    close(pipeFds[0]);
    waitpid(child, nullptr, 0);
    return result;
}

} // namespace

int main() {
    std::string reason = test::enterPrivateMachine();
    if (!reason.empty()) {
        std::fprintf(stderr, "helper_bench: %s\n", reason.c_str());
        return 1;
    }
    test::resetMachine();
    auto helper = test::startHelper(test::testRoot + "/bench.err");
    if (!helper) {
        std::fprintf(stderr, "helper_bench: the helper did not start\n");
        return 1;
    }
    // A few watchdog ticks with nothing to do: the helper at rest.
    std::this_thread::sleep_for(std::chrono::milliseconds(4500));
    long idlePeak = statusKiB(helper->pid(), "VmHWM");
    long idleNow = statusKiB(helper->pid(), "VmRSS");

    std::string result = asNobody(measureRenewals);
    long busyPeak = statusKiB(helper->pid(), "VmHWM");
    if (result.rfind("error", 0) == 0) {
        std::fprintf(stderr, "helper_bench: %s\n", result.c_str());
        return 1;
    }
    std::string flooded;
    {
        test::FloodLoad flood({});
        flooded = asNobody(measureFloodedRenewals);
    }
    long floodPeak = statusKiB(helper->pid(), "VmHWM");
    if (flooded.rfind("error", 0) == 0) {
        std::fprintf(stderr, "helper_bench: under the flood: %s\n", flooded.c_str());
        return 1;
    }
    double held = 0, first = 0;
    std::istringstream(result) >> held >> first;
    std::printf("helper idle peak memory (VmHWM):      %6ld KiB   (goal < 4096 KiB; "
                "resident now %ld KiB)\n",
                idlePeak, idleNow);
    std::printf("helper peak memory after the runs:    %6ld KiB\n", busyPeak);
    std::printf("held renewal round trip, median of %d: %.3f ms   (goal < 3 ms)\n", heldRounds,
                held);
    std::printf("first renewal round trip, median of %d:  %.3f ms   (goal < 8 ms)\n", firstRounds,
                first);
    double floodMedian = 0, floodP99 = 0, floodMax = 0;
    std::istringstream(flooded) >> floodMedian >> floodP99 >> floodMax;
    std::printf("helper peak memory after the flood:   %6ld KiB\n", floodPeak);
    std::printf("owner renewal under a flood, %d every 100 ms: p50 %.3f ms, p99 %.3f ms   "
                "(goal p99 < 50 ms; slowest %.3f ms)\n",
                floodRounds, floodMedian, floodP99, floodMax);
    return 0;
}
