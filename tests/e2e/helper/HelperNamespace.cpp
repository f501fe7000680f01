/*
 * Builds the fake machine that the helper tests run in, starts the helper there and reads back
 * what it did. enterPrivateMachine() has to succeed before resetMachine(), whose mounts would
 * otherwise land on the real system. The reset in turn has to precede installing clients and
 * starting a helper, since it puts new, empty file systems over their directories. The mounts, the
 * files under testRoot and the helper's log are the state these functions share. Failed mounts and
 * installs throw, while a helper that does not become ready comes back as null.
 */
#include "HelperNamespace.h"

#include "platform/base/LocalSocketAddress.h"
#include "tests/support/Eventually.h"
#include "tests/support/Patience.h"
#include "tests/support/ProgramRun.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sched.h>
#include <sstream>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace orvanta::test {
namespace fs = std::filesystem;

namespace {

void check(int result, const std::string& what) {
    if (result != 0) {
        throw std::system_error(errno, std::generic_category(), what);
    }
}

void writeFile(const fs::path& path, const std::string& text) {
    std::ofstream(path) << text;
}

bool connectable() {
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    const sockaddr_un address = orvanta::localSocketAddress(socketPath);
    // Each poll is a real connection that is closed again at once; a missing socket makes connect
    // fail, which counts as not ready.
    bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

/// The helper takes connections a moment before it catches its stop signals; a test that
/// signals it must wait for both.
bool catchesStopSignals(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("SigCgt:", 0) == 0) {
            unsigned long long caught = std::stoull(line.substr(7), nullptr, 16);
            // Signal n is bit n - 1 of the mask: SIGTERM (15) gives 0x4000 and SIGINT (2) gives
            // 0x2, so both bits of 0x4002 must be set.
            unsigned long long stop = (1ull << (SIGTERM - 1)) | (1ull << (SIGINT - 1));
            return (caught & stop) == stop;
        }
    }
    return false;
}

} // namespace

std::string enterPrivateMachine() {
    // The static initialiser runs once, so later calls get the first result back, be it success or
    // a reason.
    static std::string reason = []() -> std::string {
        if (geteuid() != 0) {
            return "needs root to run the helper in a private mount namespace";
        }
        // A client that has ended fails the test that writes to it, instead of killing it.
        std::signal(SIGPIPE, SIG_IGN);
        if (unshare(CLONE_NEWNS) != 0) {
            return std::string("cannot make a private mount namespace: ") + std::strerror(errno);
        }
        // Without this, the mounts below would reach the real machine.
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            return std::string("cannot make the mounts private: ") + std::strerror(errno);
        }
        // A bind mount needs an existing directory, and none can be created in sysfs.
        for (const char* needed : {"/sys/class/power_supply", "/sys/class/thermal"}) {
            if (!fs::is_directory(needed)) {
                return std::string(needed) + " is missing, so no fake power supply fits there";
            }
        }
        return "";
    }();
    return reason;
}

void resetMachine() {
    // Each reset stacks fresh file systems over the previous ones.
    check(mount("tmpfs", "/run", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755"), "mount /run");
    check(mount("tmpfs", "/var/lib", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755"), "mount /var/lib");
    fs::create_directories(testRoot + "/bin");
    fs::create_directories(testRoot + "/power/AC");
    fs::create_directories(testRoot + "/power/BAT0");
    fs::create_directories(testRoot + "/thermal");
    writeFile(testRoot + "/power/AC/type", "Mains\n");
    writeFile(testRoot + "/power/AC/online", "1\n");
    writeFile(testRoot + "/power/BAT0/type", "Battery\n");
    writeFile(testRoot + "/power/BAT0/capacity", "80\n");
    // A bind mount shows the same files, so a later write under testRoot appears under /sys as
    // well; setMainsOnline() relies on that.
    check(
        mount((testRoot + "/power").c_str(), "/sys/class/power_supply", nullptr, MS_BIND, nullptr),
        "bind the power supplies");
    check(mount((testRoot + "/thermal").c_str(), "/sys/class/thermal", nullptr, MS_BIND, nullptr),
          "bind the thermal zones");
}

void setMainsOnline(bool online) {
    writeFile(testRoot + "/power/AC/online", online ? "1\n" : "0\n");
}

bool sleepDisabled() {
    auto result = runProgram(libexecPath("pmset"), {"pmset", "-g"});
    if (result.status != 0) {
        throw std::runtime_error("pmset -g failed: " + result.err);
    }
    // The newlines at both ends make this match a whole line whose value is exactly 1.
    return result.out.find("\n SleepDisabled\t\t1\n") != std::string::npos;
}

bool recordExists() {
    // symlink_status does not follow links, so a dangling link in the record's place counts as
    // present.
    return fs::exists(fs::symlink_status(recordPath));
}

namespace {

std::string install(const std::string& source, const std::string& target, uid_t owner,
                    mode_t mode) {
    fs::copy_file(source, target, fs::copy_options::overwrite_existing);
    check(chown(target.c_str(), owner, owner), "chown " + target);
    // The mode is set last because chown may clear set-user-ID and set-group-ID bits; unlike file
    // creation, chmod also ignores the umask.
    check(chmod(target.c_str(), mode), "chmod " + target);
    return target;
}

} // namespace

std::string installClient(const std::string& name, uid_t owner, mode_t mode) {
    std::string target = testRoot + "/bin/" + name;
    if (owner != 0) {
        target += "-owned-by-user";
    }
    if (mode != 0755) {
        // The suffixes keep variants apart: owner 65534 with mode 0775 gives the name followed by
        // -owned-by-user-mode-775.
        target += "-mode-" + (std::ostringstream() << std::oct << mode).str();
    }
    return install(std::string(ORVANTA_TEST_CLIENT_DIR) + "/" + name, target, owner, mode);
}

std::string installProgram(const std::string& source, const std::string& name) {
    return install(source, testRoot + "/bin/" + name, 0, 0755);
}

std::unique_ptr<TestProcess> startHelper(const std::string& errorFile, const std::string& program,
                                         const std::vector<std::string>& wrapper) {
    TestProcess::Options options;
    options.pipeOutput = false;
    options.outputFile = errorFile + ".out";
    options.errorFile = errorFile;
    const std::string helperPath = program.empty() ? sbinPath("OrvantaClosedLidHelper") : program;
    std::vector<std::string> args = wrapper;
    // With a wrapper, the helper's path is the last argument, as in setpriv, --, path; without
    // one, this is argument zero.
    args.push_back(wrapper.empty() ? "OrvantaClosedLidHelper" : helperPath);
    auto helper = std::make_unique<TestProcess>(wrapper.empty() ? helperPath : wrapper.front(),
                                                args, options);
    // The poll ends early if the helper exits, so the second wait tells readiness from an exit.
    // Null also means that time ran out.
    if (!eventually([&] {
            return helper->wait(std::chrono::milliseconds(0)) ||
                   (connectable() && catchesStopSignals(helper->pid()));
        }) ||
        helper->wait(std::chrono::milliseconds(0))) {
        return nullptr;
    }
    return helper;
}

namespace {

/// The text after "YYYY-MM-DD HH:MM:SS.mmm OrvantaClosedLidHelper[pid:tid] ", or none.
std::optional<std::string> logText(const std::string& line, pid_t pid) {
    const std::string stamp = "dddd-dd-dd dd:dd:dd.ddd ";
    if (line.size() < stamp.size()) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < stamp.size(); ++i) {
        bool digit = line[i] >= '0' && line[i] <= '9';
        if (stamp[i] == 'd' ? !digit : line[i] != stamp[i]) {
            return std::nullopt;
        }
    }
    std::string prefix = "OrvantaClosedLidHelper[" + std::to_string(pid) + ":";
    if (line.compare(stamp.size(), prefix.size(), prefix) != 0) {
        return std::nullopt;
    }
    std::size_t tid = stamp.size() + prefix.size();
    std::size_t close = line.find("] ", tid);
    // The thread id must be digits right up to the bracket: "12] " passes, while an empty id or
    // "1a] " does not.
    if (close == std::string::npos || close == tid ||
        line.find_first_not_of("0123456789", tid) != close) {
        return std::nullopt;
    }
    return line.substr(close + 2);
}

} // namespace

std::vector<std::string> logTexts(const std::string& errorFile, pid_t pid) {
    std::vector<std::string> texts;
    std::istringstream in(readFile(errorFile));
    std::string line;
    while (std::getline(in, line)) {
        // Malformed lines are kept, so a check for an empty log still sees them.
        texts.push_back(logText(line, pid).value_or("malformed: " + line));
    }
    return texts;
}

std::string readFile(const std::string& path) {
    std::ifstream file(path);
    // Reads to the end instead of asking for the size, which /proc files report as 0. A file that
    // cannot be opened gives an empty string.
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

} // namespace orvanta::test
