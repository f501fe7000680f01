#include "SystemContainer.h"

#include "EnvironmentStart.h"
#include "platform/base/SystemError.h"
#include "tests/support/Eventually.h"
#include "tests/support/FileText.h"
#include "tests/support/Patience.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <linux/magic.h>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace orvanta::test {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::string nsenter = "/usr/bin/nsenter";
const std::string insidePath = "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
/// Where the harness keeps its own files inside the container.
const std::string harnessFolder = "/run/orvanta-systest";

std::string trimmed(const std::string& text) {
    auto end = text.find_last_not_of(" \n\t");
    return end == std::string::npos ? "" : text.substr(0, end + 1);
}

// A /proc file of a process that ends while it is read fails the read (ESRCH): that reads as
// empty, as a file that is gone does, never as an exception out of the wait that polls it.
std::string readHostFile(const std::string& path) {
    return fileText(path).value_or("");
}

/// The children of `pid` as /proc lists them.
std::vector<pid_t> childrenOf(pid_t pid) {
    std::string id = std::to_string(pid);
    std::istringstream words(readHostFile("/proc/" + id + "/task/" + id + "/children"));
    std::vector<pid_t> children;
    for (pid_t child; words >> child;) {
        children.push_back(child);
    }
    return children;
}

std::string pidNamespace(pid_t pid) {
    std::error_code error;
    auto target = fs::read_symlink("/proc/" + std::to_string(pid) + "/ns/pid", error);
    return error ? "" : target.string();
}

pid_t parentOf(pid_t pid) {
    std::string stat = readHostFile("/proc/" + std::to_string(pid) + "/stat");
    // The name in parentheses may hold spaces and parentheses itself.
    auto close = stat.rfind(')');
    if (close == std::string::npos) {
        return -1;
    }
    std::istringstream fields(stat.substr(close + 1));
    std::string state;
    pid_t parent = -1;
    fields >> state >> parent;
    return parent;
}

/// The process id in its own (innermost) pid namespace.
pid_t innermostPid(pid_t hostPid) {
    std::istringstream status(readHostFile("/proc/" + std::to_string(hostPid) + "/status"));
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("NSpid:", 0) != 0) {
            continue;
        }
        std::istringstream ids(line.substr(6));
        pid_t last = -1;
        for (pid_t id; ids >> id;) {
            last = id;
        }
        return last;
    }
    return -1;
}

int openPidfd(pid_t pid) {
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

bool ended(int pidfd, std::chrono::milliseconds timeout) {
    pollfd ready{pidfd, POLLIN, 0};
    return poll(&ready, 1, static_cast<int>(timeout.count())) > 0;
}

void sendSignal(int pidfd, int number) {
    syscall(SYS_pidfd_send_signal, pidfd, number, nullptr, 0);
}

std::string uniqueName() {
    static std::atomic<int> counter{0};
    return "systest-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
}

/// The last lines of a log, for a message.
std::string tail(const std::string& text, std::size_t lines) {
    std::size_t start = text.size();
    for (std::size_t seen = 0; start > 0 && seen <= lines; --start) {
        if (text[start - 1] == '\n') {
            ++seen;
        }
    }
    return trimmed(text.substr(start));
}

} // namespace

ContainerProcess::ContainerProcess(const std::vector<std::string>& command,
                                   const TestProcess::Options& options)
    : process_(nsenter, command, options) {
    // nsenter forks once it has entered the namespaces; that child becomes the program.
    eventually(
        [this] {
            if (process_.wait(std::chrono::milliseconds(0))) {
                return true;
            }
            auto children = childrenOf(process_.pid());
            if (children.empty()) {
                return false;
            }
            hostPid_ = children.front();
            hostFd_ = openPidfd(hostPid_);
            pid_ = innermostPid(hostPid_);
            return true;
        },
        5s);
}

ContainerProcess::~ContainerProcess() {
    if (hostFd_ >= 0) {
        sendSignal(hostFd_, SIGKILL);
        close(hostFd_);
        // nsenter must outlive the program to reap it: an orphan of nsenter goes to the host's
        // init, and until that reaps it the container's power-off waits for it.
        process_.wait(10s);
    }
}

void ContainerProcess::signal(int number) {
    // Through a pidfd, so that a number reused after the program ended reaches nobody.
    if (hostFd_ >= 0) {
        sendSignal(hostFd_, number);
    }
}

std::string SystemContainer::cannotBootReason() {
    if (geteuid() != 0) {
        return "booting a container with systemd-nspawn needs root";
    }
    if (access("/usr/bin/systemd-nspawn", X_OK) != 0) {
        return "systemd-nspawn is not installed (package systemd-container)";
    }
    for (const char* tool : {"/usr/bin/nsenter", "/usr/bin/setpriv", "/usr/bin/unshare"}) {
        if (access(tool, X_OK) != 0) {
            return std::string(tool) + " is not installed (package util-linux)";
        }
    }
    return "";
}

std::string SystemContainer::insideBuild(const std::string& hostPath) {
    const std::string build = ORVANTA_SYSTEST_BUILD_DIR;
    if (hostPath.compare(0, build.size(), build) != 0 ||
        (hostPath.size() > build.size() && hostPath[build.size()] != '/')) {
        throw std::invalid_argument(hostPath + " is not in the build tree " + build);
    }
    return buildMount + hostPath.substr(build.size());
}

SystemContainer::SystemContainer(const Options& options) : name_(uniqueName()) {
    try {
        boot(options);
    } catch (...) {
        stop();
        throw;
    }
}

SystemContainer::~SystemContainer() {
    stop();
}

void SystemContainer::boot(const Options& options) {
    if (auto reason = cannotBootReason(); !reason.empty()) {
        throw ContainerCannotBoot(reason);
    }

    // The tmpfs over /run and /var/lib keep what nspawn itself writes on the host side (its
    // propagation folder, locks) in this namespace; the overlay's upper layer lives there too.
    // The shell first moves itself, and so nspawn, into the container's own cgroups (their
    // cgroup.procs files come before a "--"), then mounts, then becomes nspawn.
    std::string script = "set -e\n"
                         "while [ \"$1\" != -- ]; do echo $$ > \"$1\"; shift; done; shift\n"
                         "mount -t tmpfs -o mode=0755 tmpfs /run\n"
                         "mount -t tmpfs -o mode=0755 tmpfs /var/lib\n";
    std::string root = "/";
    if (options.root == Root::overlay) {
        script += "mkdir /run/layer\n"
                  "mount -t tmpfs -o mode=0755 tmpfs /run/layer\n"
                  "mkdir /run/layer/upper /run/layer/work /run/layer/root\n"
                  "mount -t overlay -o lowerdir=/,upperdir=/run/layer/upper,"
                  "workdir=/run/layer/work overlay /run/layer/root\n";
        root = "/run/layer/root";
    }
    script += "exec \"$@\"\n";

    // The parent-death signal lasts through both execs, so a test that dies powers its
    // container off instead of leaving it running.
    std::vector<std::string> args = {"/usr/bin/setpriv",
                                     "--pdeathsig",
                                     "SIGTERM",
                                     "--",
                                     "/usr/bin/unshare",
                                     "--mount",
                                     "--propagation",
                                     "private",
                                     "--",
                                     "/bin/sh",
                                     "-c",
                                     script,
                                     "sh"};
    for (const auto& cgroup : makeCgroups()) {
        args.push_back(cgroup + "/cgroup.procs");
    }
    for (const std::string& arg : {std::string("--"), std::string("/usr/bin/systemd-nspawn"),
                                   std::string("--quiet"), "--directory=" + root}) {
        args.push_back(arg);
    }
    if (options.root == Root::volatileRoot) {
        args.push_back("--volatile=yes");
    }
    for (const std::string& arg : std::vector<std::string>{
             "--boot", "--register=no", "--keep-unit", "--private-network", "--console=read-only",
             "--machine=" + name_,
             "--bind-ro=" + std::string(ORVANTA_SYSTEST_BUILD_DIR) + ":" + buildMount}) {
        args.push_back(arg);
    }
    for (const auto& [host, inside] : options.readOnlyBinds) {
        args.push_back("--bind-ro=" + host + ":" + inside);
    }
    args.push_back("systemd.firstboot=off");

    std::string log = (scratch_.path() / "nspawn.log").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    std::vector<char*> argv;
    for (auto& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    int rc = posix_spawn(&nspawn_, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0) {
        nspawn_ = -1;
        errno = rc;
        throwSystemError("posix_spawn systemd-nspawn", errno);
    }
    nspawnFd_ = openPidfd(nspawn_);
    if (nspawnFd_ < 0) {
        throwSystemError("pidfd_open", errno);
    }

    const auto bootBound = patient(options.bootTimeout);
    auto deadline = std::chrono::steady_clock::now() + bootBound;
    std::string ours = pidNamespace(getpid());
    std::string state = "(no answer yet)";
    while (std::chrono::steady_clock::now() < deadline) {
        if (ended(nspawnFd_, 0ms)) {
            throw ContainerCannotBoot(bootFailure("systemd-nspawn ended before the system was up"));
        }
        if (leader_ < 0) {
            // The container's PID 1 is the child of nspawn that runs systemd in a pid
            // namespace of its own.
            for (pid_t child : childrenOf(nspawn_)) {
                std::string ns = pidNamespace(child);
                if (!ns.empty() && ns != ours &&
                    trimmed(readHostFile("/proc/" + std::to_string(child) + "/comm")) ==
                        "systemd") {
                    leader_ = child;
                    leaderFd_ = openPidfd(child);
                }
            }
            if (leader_ < 0) {
                std::this_thread::sleep_for(10ms);
                continue;
            }
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        RunOptions waiting;
        // run() scales its bound; what is left of the boot's bound is already scaled.
        waiting.timeout = std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(
            std::max<double>(1, left.count() / patienceFactor())));
        auto answer = run({"systemctl", "is-system-running", "--wait"}, waiting);
        state = trimmed(answer.out);
        if (state == "running" || state == "degraded") {
            return;
        }
        if (state == "maintenance" || state == "stopping") {
            break;
        }
        // Before systemd serves its control socket, systemctl cannot reach it yet.
        std::this_thread::sleep_for(50ms);
    }
    throw ContainerCannotBoot(
        bootFailure("the system was not up within " + std::to_string(bootBound.count() / 1000) +
                    " s (systemctl is-system-running said \"" + state + "\")"));
}

std::string SystemContainer::bootFailure(const std::string& what) const {
    return "the container " + name_ + " cannot boot: " + what + "; systemd-nspawn printed:\n" +
           tail(readHostFile((scratch_.path() / "nspawn.log").string()), 20);
}

void SystemContainer::killEnteredPrograms() const {
    // Power-off stops every process before it sends SIGTERM; nsenter answers the stop of its
    // child by stopping itself, and then never reaps it, so the power-off would wait for that
    // child forever. The programs a test started with nsenter are the processes of the
    // container whose parent is outside it.
    std::string inside = pidNamespace(leader_);
    if (inside.empty()) {
        return;
    }
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        pid_t pid = std::stoi(name);
        int fd = openPidfd(pid);
        if (fd < 0) {
            continue;
        }
        // Checked after the pidfd is open, so the signal reaches the process that was checked.
        if (pid != leader_ && pidNamespace(pid) == inside &&
            pidNamespace(parentOf(pid)) != inside) {
            sendSignal(fd, SIGKILL);
        }
        close(fd);
    }
}

std::vector<std::string> SystemContainer::makeCgroups() {
    // nspawn, kept in the caller's cgroup, puts every container it starts in one "payload"
    // cgroup below it: two containers from the same cgroup would run their systemd in one tree
    // and remove each other's service cgroups. Each container gets a cgroup of its own in the
    // hierarchies that systemd manages.
    std::vector<std::string> roots;
    struct statfs fs {};
    if (statfs("/sys/fs/cgroup", &fs) == 0 && fs.f_type == CGROUP2_SUPER_MAGIC) {
        roots.push_back("/sys/fs/cgroup");
    } else {
        for (const char* root : {"/sys/fs/cgroup/systemd", "/sys/fs/cgroup/unified"}) {
            if (statfs(root, &fs) == 0 &&
                (fs.f_type == CGROUP_SUPER_MAGIC || fs.f_type == CGROUP2_SUPER_MAGIC)) {
                roots.push_back(root);
            }
        }
    }
    for (const auto& root : roots) {
        std::string cgroup = root + "/orvanta-" + name_;
        if (mkdir(cgroup.c_str(), 0755) != 0) {
            throwSystemError("mkdir " + cgroup, errno);
        }
        cgroups_.push_back(cgroup);
    }
    return cgroups_;
}

void SystemContainer::removeCgroups() {
    // A cgroup goes with rmdir once it holds no process, its children first; the files in it
    // are not files one can remove.
    auto deadline = std::chrono::steady_clock::now() + patient(2s);
    // The last processes of a container may take a moment to leave its cgroups.
    while (!cgroups_.empty() && std::chrono::steady_clock::now() < deadline) {
        const std::string cgroup = cgroups_.back();
        std::vector<fs::path> folders = {cgroup};
        std::error_code error;
        for (fs::recursive_directory_iterator it(cgroup, error), end; !error && it != end;
             it.increment(error)) {
            if (it->is_directory(error) && !it->is_symlink(error)) {
                folders.push_back(it->path());
            }
        }
        std::sort(folders.begin(), folders.end(), [](const fs::path& a, const fs::path& b) {
            return a.string().size() > b.string().size();
        });
        for (const auto& folder : folders) {
            rmdir(folder.c_str());
        }
        if (fs::exists(cgroup, error)) {
            std::this_thread::sleep_for(20ms);
        } else {
            cgroups_.pop_back();
        }
    }
}

void SystemContainer::stop() {
    if (nspawn_ < 0) {
        removeCgroups();
        return;
    }
    if (leader_ > 0) {
        killEnteredPrograms();
    }
    // nspawn turns SIGTERM into a clean power-off of the container.
    kill(nspawn_, SIGTERM);
    if (!ended(nspawnFd_, patient(20s))) {
        kill(nspawn_, SIGKILL);
        if (leaderFd_ >= 0) {
            sendSignal(leaderFd_, SIGKILL);
        }
    }
    int status = 0;
    while (waitpid(nspawn_, &status, 0) < 0 && errno == EINTR) {
    }
    // PID 1 of a pid namespace takes everything in it along when it dies.
    if (leaderFd_ >= 0 && !ended(leaderFd_, patient(10s))) {
        sendSignal(leaderFd_, SIGKILL);
    }
    removeCgroups();
    for (int* fd : {&nspawnFd_, &leaderFd_}) {
        if (*fd >= 0) {
            close(*fd);
        }
        *fd = -1;
    }
    nspawn_ = -1;
}

std::vector<std::string> SystemContainer::command(const std::vector<std::string>& args,
                                                  const RunOptions& options) const {
    if (leader_ < 0) {
        throw std::logic_error("the container " + name_ + " is not running");
    }
    std::vector<std::string> line = {nsenter, "--target", std::to_string(leader_), "--all", "--"};
    if (options.uid) {
        std::string uid = std::to_string(*options.uid);
        std::string gid = std::to_string(options.gid.value_or(*options.uid));
        for (const std::string& arg :
             {std::string("/usr/bin/setpriv"), "--reuid=" + uid, "--regid=" + gid,
              std::string("--clear-groups"), std::string("--")}) {
            line.push_back(arg);
        }
    }
    line.push_back("/usr/bin/env");
    line.push_back("-i");
    line.push_back(insidePath);
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
        if (const char* value = std::getenv(name)) {
            line.push_back(std::string(name) + "=" + value);
        }
    }
    for (const auto& [name, value] : options.env) {
        line.push_back(name + "=" + value);
    }
    line.insert(line.end(), args.begin(), args.end());
    return line;
}

ProgramResult SystemContainer::run(const std::vector<std::string>& args,
                                   const RunOptions& options) const {
    ProgramOptions program;
    program.input = options.input;
    program.timeout = options.timeout;
    return runProgram(nsenter, command(args, options), program);
}

std::string SystemContainer::check(const std::vector<std::string>& args,
                                   const RunOptions& options) const {
    auto result = run(args, options);
    if (result.status != 0 || result.timedOut) {
        std::string line;
        for (const auto& arg : args) {
            line += (line.empty() ? "" : " ") + arg;
        }
        throw std::runtime_error(
            "in " + name_ + ", `" + line + "` " +
            (result.timedOut ? "timed out" : "exited " + std::to_string(result.status)) + ": " +
            trimmed(result.err));
    }
    return result.out;
}

std::unique_ptr<ContainerProcess> SystemContainer::start(const std::vector<std::string>& args,
                                                         const RunOptions& options,
                                                         const TestProcess::Options& io) const {
    if (io.uid) {
        throw std::invalid_argument("the user of a program in a container is its RunOptions.uid");
    }
    return std::make_unique<ContainerProcess>(command(args, options), io);
}

void SystemContainer::writeFile(const std::string& path, const std::string& text, mode_t mode,
                                uid_t owner, gid_t group) const {
    std::ostringstream octal;
    octal << std::oct << mode;
    RunOptions options;
    options.input = text;
    check({"/bin/sh", "-c",
           "mkdir -p -- \"$(dirname -- \"$1\")\" && (umask 077 && cat > \"$1\") && "
           "chown -- \"$2\" \"$1\" && chmod -- \"$3\" \"$1\"",
           "sh", path, std::to_string(owner) + ":" + std::to_string(group), octal.str()},
          options);
}

std::string SystemContainer::readFile(const std::string& path) const {
    return check({"cat", "--", path});
}

void SystemContainer::addUser(const std::string& name, uid_t uid) const {
    check({"/bin/sh", "-c",
           "echo \"$1:x:$2:$2::/home/$1:/bin/sh\" >> /etc/passwd && "
           "echo \"$1:x:$2:\" >> /etc/group && "
           "echo \"$1:*:19000:0:99999:7:::\" >> /etc/shadow && "
           "install -d -m 0700 -o \"$2\" -g \"$2\" \"/home/$1\"",
           "sh", name, std::to_string(uid)});
}

void SystemContainer::installDownloaded(const std::string& debs, const std::string& package,
                                        const std::string& what,
                                        std::chrono::seconds patience) const {
    // A policy that forbids starting services belongs to the host, whose root this system
    // overlays; this booted system starts its services.
    check({"rm", "-f", "/usr/sbin/policy-rc.d"});
    // The downloaded files go where apt looks for what it has downloaded itself, so that it
    // installs them without trying the network. Packages that this machine has already are in
    // the overlaid root, and none of their files is here. The project's package goes in after
    // them, by its path (which apt takes only where it may download).
    RunOptions slow;
    slow.timeout = patience;
    slow.env["DEBIAN_FRONTEND"] = "noninteractive";
    const auto installed = run(
        {"/bin/sh", "-c",
         "set -e\n"
         "find \"$1\" -maxdepth 1 -name '*.deb' -exec cp -t /var/cache/apt/archives {} +\n"
         "if [ -s \"$1/packages\" ]; then\n"
         "    apt-get install -y -q --no-install-recommends --no-download $(cat \"$1/packages\")\n"
         "fi\n"
         "apt-get install -y -q --no-install-recommends \"$2\"\n",
         "sh", debs, package},
        slow);
    if (installed.status != 0 || installed.timedOut) {
        throw std::runtime_error("installing " + what + " and the package failed (" +
                                 std::to_string(installed.status) + "):\n" + installed.out +
                                 installed.err);
    }
}

void SystemContainer::grantSleepLock(const std::string& user) const {
    auto rule = fileText(ORVANTA_SYSTEST_POLKIT_RULE);
    if (!rule) {
        throw std::runtime_error("cannot read the package's polkit rule " +
                                 std::string(ORVANTA_SYSTEST_POLKIT_RULE));
    }
    writeFile("/etc/polkit-1/rules.d/orvanta.rules", *rule);
    // The group as postinst makes it, with the user in it; polkit reads a user's groups from
    // the group database at each check.
    check({"/bin/sh", "-c",
           "set -e\n"
           "getent group orvanta >/dev/null || groupadd --system orvanta\n"
           "usermod --append --groups orvanta \"$1\"\n",
           "sh", user});
    // A polkitd that already runs may read its rules again only a moment later.
    check({"systemctl", "try-restart", "polkit.service"});
}

void SystemContainer::fakeSleepStates() const {
    // The container has no /sys/power of its own; the /sys that nspawn gives it is a tmpfs of
    // this container alone, so a mount point can be made there. Should a /sys/power/state be
    // visible, the file is bound over it just the same.
    check({"/bin/sh", "-c",
           "set -e\n"
           "if [ ! -e /sys/power/state ]; then\n"
           "    mount -o remount,rw /sys\n"
           "    mkdir -p /sys/power\n"
           "    touch /sys/power/state\n"
           "    mount -o remount,ro /sys\n"
           "fi\n"
           "mkdir -p \"$1\"\n"
           "printf 'freeze mem\\n' > \"$1/sleep-state\"\n"
           "mount --bind \"$1/sleep-state\" /sys/power/state\n",
           "sh", harnessFolder});
    // Nothing may ask for a suspend until it is certain that it lands in the file.
    std::string type = trimmed(check({"stat", "-f", "-c", "%T", "/sys/power/state"}));
    if (type != "tmpfs") {
        throw std::runtime_error("in " + name_ + ", /sys/power/state is on " + type +
                                 ", not on the bound file; refusing to let logind suspend");
    }
    check({"systemctl", "restart", "systemd-logind.service"});
    std::string can = check({"busctl", "call", "org.freedesktop.login1", "/org/freedesktop/login1",
                             "org.freedesktop.login1.Manager", "CanSuspend"});
    if (trimmed(can) != "s \"yes\"") {
        throw std::runtime_error("in " + name_ + ", logind still cannot suspend: " + can);
    }
}

std::string SystemContainer::sleepStateFile() const {
    return readFile("/sys/power/state");
}

std::unique_ptr<SystemContainer> bootContainer(const SystemContainer::Options& options) {
    std::unique_ptr<SystemContainer> container;
    const std::string failure = startEnvironment("the container", [&](int) -> std::string {
        try {
            container = std::make_unique<SystemContainer>(options);
            return "";
        } catch (const ContainerCannotBoot& cannot) {
            return cannot.what();
        }
    });
    if (!container) {
        throw ContainerCannotBoot(failure);
    }
    return container;
}

void SystemContainerTest::SetUp() {
    // A program inside that has ended fails the test that writes to it, instead of killing it.
    std::signal(SIGPIPE, SIG_IGN);
    if (auto reason = SystemContainer::cannotBootReason(); !reason.empty()) {
        GTEST_SKIP() << reason;
    }
    try {
        container = bootContainer(containerOptions());
    } catch (const ContainerCannotBoot& failure) {
        GTEST_SKIP() << failure.what();
    }
}

void SystemContainerTest::TearDown() {
    container.reset();
}

} // namespace orvanta::test
