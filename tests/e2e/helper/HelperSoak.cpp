// A soak of the closed-lid helper under bad luck and abuse, run as root in a private mount
// namespace with its own /run, a small /var/lib and a fake power supply:
//
//   helper_soak SECONDS [SEED]
//
// Round after round, several clients renew and release while the helper is killed with SIGKILL
// at a random moment, its power command hangs, lies or dies, /var/lib fills up for a moment, and
// connections that are never admitted flood its socket. After every restart and at the end it
// checks the one invariant: once the restarted helper has recovered and nobody owns the lease,
// sleep is on and no recovery record is left. It prints its counts and the owner's renewal
// round trips, and exits 1 when the invariant failed or the helper stopped recovering.

#include "HelperNamespace.h"
#include "platform/base/LocalSocketAddress.h"
#include "tests/support/ProgramRun.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace orvanta::test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string modeFile = testRoot + "/pmset-mode";
const std::string filler = "/var/lib/filler";

/// What the substitute power command does this round; the first is the real command's way.
const std::vector<std::string> pmsetModes = {"normal", "normal", "normal", "slow",
                                             "hang",   "die",    "lie",    "dieAfterActing"};

void writeText(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
}

/// A copy of the helper that finds a substitute power command where it looks for its own: the
/// substitute behaves as the mode file says and otherwise runs the real stand-in.
std::string installHelper() {
    std::string real = libexecPath("pmset");
    std::string helper =
        installProgram(sbinPath("OrvantaClosedLidHelper"), "OrvantaClosedLidHelper");
    fs::create_directories(testRoot + "/libexec/orvanta");
    std::string pmset = testRoot + "/libexec/orvanta/pmset";
    std::ofstream(pmset) << "#!/bin/sh\n"
                         << "case \"$(cat " << modeFile << " 2>/dev/null)\" in\n"
                         << "slow) (sleep 0.3; exec " << real << " \"$@\") & wait $!; exit $? ;;\n"
                         << "hang) (sleep 4; exec " << real << " \"$@\") & wait $!; exit $? ;;\n"
                         << "die) kill -KILL $$ ;;\n"
                         << "lie) [ \"$1\" = -g ] && exec " << real << " \"$@\"; exit 0 ;;\n"
                         << "dieAfterActing) " << real << " \"$@\"; kill -KILL $$ ;;\n"
                         << "esac\n"
                         << "exec " << real << " \"$@\"\n";
    if (chmod(pmset.c_str(), 0755) != 0) {
        throw std::runtime_error("cannot make the substitute power command executable");
    }
    return helper;
}

/// Fills /var/lib until it takes no more.
void fillDisk() {
    int fd = open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        return;
    }
    std::vector<char> block(65536, 'x');
    while (write(fd, block.data(), block.size()) > 0) {
    }
    // The last bytes that fit in a partial block.
    while (write(fd, block.data(), 1) > 0) {
    }
    close(fd);
}

class Soak {
public:
    Soak(std::string helperPath, std::string clientPath, unsigned seed)
        : helperPath_(std::move(helperPath)), client_(std::move(clientPath)), random_(seed) {}

    /// Runs rounds until `deadline`; returns the exit status.
    int run(Clock::time_point deadline) {
        writeText(modeFile, "normal");
        if (!startHelper()) {
            return report("the helper did not start");
        }
        check();
        while (Clock::now() < deadline && stalls_ == 0) {
            round();
        }
        check();
        helper_->signal(SIGTERM);
        if (helper_->wait(20s) != 0) {
            ++violations_;
        }
        return report("");
    }

private:
    bool startHelper() {
        std::string log = testRoot + "/helper-" + std::to_string(starts_++) + ".err";
        helper_ = orvanta::test::startHelper(log, helperPath_);
        return helper_ != nullptr;
    }

    std::unique_ptr<TestProcess> openClient() {
        return std::make_unique<TestProcess>(
            client_, std::vector<std::string>{client_, "--uid", std::to_string(nobody)},
            TestProcess::Options{});
    }

    std::chrono::milliseconds between(int low, int high) {
        return std::chrono::milliseconds(std::uniform_int_distribution<int>(low, high)(random_));
    }

    /// One round: clients at work against a helper that misbehaves around them, then a kill
    /// at a random moment, a restart and the check.
    void round() {
        writeText(modeFile, pmsetModes[random_() % pmsetModes.size()]);
        std::atomic<bool> stop{false};
        std::vector<std::thread> workers;
        workers.emplace_back([&] { owner(stop); });
        for (int other = 0; other < 2; ++other) {
            workers.emplace_back([&, seed = unsigned(random_())] { bystander(stop, seed); });
        }
        workers.emplace_back([&] { flood(stop); });

        auto killAt = Clock::now() + between(200, 2000);
        if (random_() % 3 == 0) {
            std::this_thread::sleep_until(Clock::now() + between(0, 800));
            fillDisk();
            std::this_thread::sleep_for(between(100, 500));
            fs::remove(filler);
        }
        std::this_thread::sleep_until(killAt);
        helper_->signal(SIGKILL);
        helper_->wait(20s);
        ++kills_;
        stop = true;
        for (auto& worker : workers) {
            worker.join();
        }

        fs::remove(filler);
        writeText(modeFile, "normal");
        if (!startHelper()) {
            ++stalls_;
            return;
        }
        ++restarts_;
        check();
    }

    /// Renews every 100 ms, now and then releases, and times every answer.
    void owner(const std::atomic<bool>& stop) {
        auto peer = openClient();
        for (int turn = 1; !stop; ++turn) {
            std::string command = turn % 25 == 0 ? "release" : "renew 0 0 20";
            auto sent = Clock::now();
            peer->write(command + "\n");
            auto answer = peer->readLine(10s);
            if (!answer || *answer == "closed") {
                return; // the helper was killed
            }
            if (command != "release") {
                std::lock_guard<std::mutex> hold(lock_);
                renewals_.push_back(
                    std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
            }
            std::this_thread::sleep_for(100ms);
        }
    }

    /// Another client that tries to take the lease and gives it back at random.
    void bystander(const std::atomic<bool>& stop, unsigned seed) {
        std::mt19937 random(seed);
        auto peer = openClient();
        while (!stop) {
            peer->write(random() % 2 == 0 ? "release\n" : "renew 0 0 5\n");
            auto answer = peer->readLine(10s);
            if (!answer || *answer == "closed") {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20 + random() % 130));
        }
    }

    /// Connections that are never admitted (root is refused), opened and closed as fast as
    /// they go, in bursts.
    void flood(const std::atomic<bool>& stop) {
        const sockaddr_un address = orvanta::localSocketAddress(socketPath);
        while (!stop) {
            for (int i = 0; i < 200 && !stop; ++i) {
                int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
                if (fd < 0) {
                    break;
                }
                if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
                    ++floodConnections_;
                }
                close(fd);
            }
            std::this_thread::sleep_for(50ms);
        }
    }

    /// The invariant, once the helper has recovered: a fresh client can take the lease (a
    /// conflict would mean sleep is off with nobody owning it) and give it back, after which
    /// sleep is on and no record is left. Its renewal runs only once every power command of
    /// the killed helper has ended, so nothing of that run can change the result afterwards.
    void check() {
        auto deadline = Clock::now() + 40s;
        for (;;) {
            ProgramOptions options;
            options.input = "renew 0 0 20\nrelease\n";
            options.timeout = 30s;
            auto result = runProgram(client_, {client_, "--uid", std::to_string(nobody)}, options);
            if (result.out == "true active\ntrue ready\n") {
                break;
            }
            if (result.out.rfind("false conflict", 0) == 0) {
                std::fprintf(stderr, "helper_soak: violation: sleep is off with no owner\n");
                ++violations_;
                return;
            }
            if (Clock::now() >= deadline) {
                std::fprintf(stderr, "helper_soak: no recovery within 40 s: %s\n",
                             result.out.c_str());
                ++stalls_;
                return;
            }
            std::this_thread::sleep_for(100ms);
        }
        bool off = sleepDisabled();
        bool record = recordExists();
        if (off || record) {
            std::fprintf(stderr, "helper_soak: violation: after recovery sleep is %s, record %s\n",
                         off ? "off" : "on", record ? "left" : "gone");
            ++violations_;
        }
        ++checks_;
    }

    int report(const std::string& failure) {
        if (!failure.empty()) {
            std::fprintf(stderr, "helper_soak: %s\n", failure.c_str());
        }
        std::sort(renewals_.begin(), renewals_.end());
        auto percentile = [&](double fraction) {
            if (renewals_.empty()) {
                return 0.0;
            }
            auto index = static_cast<std::size_t>(fraction * double(renewals_.size() - 1));
            return renewals_[index];
        };
        std::printf("kills %d, restarts %d, checks %d, violations %d, stalls %d\n", kills_,
                    restarts_, checks_, violations_, stalls_);
        std::printf("owner renewals %zu, round trip p50 %.2f ms, p99 %.2f ms, max %.2f ms\n",
                    renewals_.size(), percentile(0.5), percentile(0.99), percentile(1.0));
        std::printf("unadmitted connections %ld\n", floodConnections_.load());
        return failure.empty() && violations_ == 0 && stalls_ == 0 ? 0 : 1;
    }

    std::string helperPath_;
    std::string client_;
    std::mt19937 random_;
    std::unique_ptr<TestProcess> helper_;
    std::mutex lock_;
    std::vector<double> renewals_;
    std::atomic<long> floodConnections_{0};
    int starts_ = 0, kills_ = 0, restarts_ = 0, checks_ = 0, violations_ = 0, stalls_ = 0;
};

} // namespace

int main(int argc, char** argv) {
    int seconds = argc == 2 || argc == 3 ? std::atoi(argv[1]) : 0;
    if (seconds <= 0) {
        std::fputs("usage: helper_soak SECONDS [SEED]\n", stderr);
        return 2;
    }
    std::string reason = enterPrivateMachine();
    if (!reason.empty()) {
        std::printf("helper_soak: skipped: %s\n", reason.c_str());
        return 0;
    }
    try {
        resetMachine();
        // A small /var/lib, so that filling it up takes a moment.
        if (mount("tmpfs", "/var/lib", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755,size=1m") != 0) {
            throw std::runtime_error("cannot mount a small /var/lib");
        }
        std::string helper = installHelper();
        std::string client = installClient("closedlid-test-client");
        unsigned seed = argc == 3 ? static_cast<unsigned>(std::stoul(argv[2]))
                                  : static_cast<unsigned>(std::random_device()());
        std::printf("helper_soak: %d s, seed %u\n", seconds, seed);
        Soak soak(helper, client, seed);
        return soak.run(Clock::now() + std::chrono::seconds(seconds));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "helper_soak: %s\n", error.what());
        return 1;
    }
}
