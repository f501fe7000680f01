#include "HelperNamespace.h"

#include "ProgramRun.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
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
    if (result != 0)
        throw std::system_error(errno, std::generic_category(), what);
}

void writeFile(const fs::path& path, const std::string& text) {
    std::ofstream(path) << text;
}

bool connectable() {
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    socketPath.copy(address.sun_path, sizeof address.sun_path - 1);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

} // namespace

std::string enterPrivateMachine() {
    static std::string reason = []() -> std::string {
        if (geteuid() != 0)
            return "needs root to run the helper in a private mount namespace";
        if (unshare(CLONE_NEWNS) != 0)
            return std::string("cannot make a private mount namespace: ") + std::strerror(errno);
        // Without this, the mounts below would reach the real machine.
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return std::string("cannot make the mounts private: ") + std::strerror(errno);
        for (const char* needed : {"/sys/class/power_supply", "/sys/class/thermal"})
            if (!fs::is_directory(needed))
                return std::string(needed) + " is missing, so no fake power supply fits there";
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
    if (result.status != 0)
        throw std::runtime_error("pmset -g failed: " + result.err);
    return result.out.find("\n SleepDisabled\t\t1\n") != std::string::npos;
}

bool recordExists() {
    return fs::exists(fs::symlink_status(recordPath));
}

std::string installClient(const std::string& name, uid_t owner) {
    std::string target = testRoot + "/bin/" + name + (owner == 0 ? "" : "-owned-by-user");
    fs::copy_file(std::string(ORVANTA_TEST_CLIENT_DIR) + "/" + name, target,
                  fs::copy_options::overwrite_existing);
    check(chown(target.c_str(), owner, owner), "chown " + target);
    check(chmod(target.c_str(), 0755), "chmod " + target);
    return target;
}

std::unique_ptr<TestProcess> startHelper(const std::string& errorFile) {
    TestProcess::Options options;
    options.pipeOutput = false;
    options.outputFile = errorFile + ".out";
    options.errorFile = errorFile;
    auto helper =
        std::make_unique<TestProcess>(binPath("OrvantaClosedLidHelper"),
                                      std::vector<std::string>{"OrvantaClosedLidHelper"}, options);
    if (!waitUntil([&] { return helper->wait(std::chrono::milliseconds(0)) || connectable(); }) ||
        helper->wait(std::chrono::milliseconds(0)))
        return nullptr;
    return helper;
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::vector<std::string> logTexts(const std::string& errorFile, pid_t pid) {
    static const std::regex line(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} )"
                                 R"(OrvantaClosedLidHelper\[(\d+):(\d+)\] (.*)$)");
    std::vector<std::string> texts;
    std::istringstream in(readFile(errorFile));
    std::string text;
    while (std::getline(in, text)) {
        std::smatch match;
        if (std::regex_match(text, match, line) && match[1] == std::to_string(pid))
            texts.push_back(match[3]);
        else
            texts.push_back("malformed: " + text);
    }
    return texts;
}

std::string readFile(const std::string& path) {
    std::ifstream file(path);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

} // namespace orvanta::test
