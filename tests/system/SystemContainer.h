#pragma once

// The API of this header is used by other test folders (the package's install test among
// them): from the tag harness-ready on, add to it but do not change or remove what is here.

#include "tests/e2e/helper/TestProcess.h"
#include "tests/support/Patience.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/TempDir.h"

#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace orvanta::test {

/// Thrown when no container can boot here; its text says why (a test skips with it).
class ContainerCannotBoot : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// A program running in the background inside a container, with the pipes of a TestProcess.
/// Killed when the object goes away, and reaped by the nsenter that started it.
class ContainerProcess {
public:
    ContainerProcess(const std::vector<std::string>& command, const TestProcess::Options& options);
    ~ContainerProcess();
    ContainerProcess(const ContainerProcess&) = delete;
    ContainerProcess& operator=(const ContainerProcess&) = delete;

    /// Its standard input and output; wait() gives its exit status.
    TestProcess& io() { return process_; }
    /// The program itself as the host sees it, and as the container sees it.
    pid_t hostPid() const { return hostPid_; }
    pid_t pid() const { return pid_; }
    /// Sends `number` to the program itself (not to the nsenter that waits for it).
    void signal(int number);
    std::optional<int> wait(std::chrono::milliseconds timeout) { return process_.wait(timeout); }

private:
    TestProcess process_;
    pid_t hostPid_ = -1;
    int hostFd_ = -1;
    pid_t pid_ = -1;
};

enum class ContainerRoot {
    /// A tmpfs root with the host's /usr (about 1 s to boot).
    volatileRoot,
    /// An overlay of the host's root whose writes go to a tmpfs: the host's /etc and
    /// package database, for installing packages (a few seconds to boot).
    overlay,
};

struct ContainerOptions {
    ContainerRoot root = ContainerRoot::volatileRoot;
    /// Scaled by patient(), as are every bound of the harness and RunOptions.timeout.
    std::chrono::seconds bootTimeout{30};
    /// More host folders bound read-only: host path, path inside.
    std::vector<std::pair<std::string, std::string>> readOnlyBinds;
};

struct ContainerRunOptions {
    /// Runs as this user (and `gid`, else the group of the same number) with no
    /// supplementary groups; root when absent.
    std::optional<uid_t> uid;
    std::optional<gid_t> gid;
    /// The environment besides PATH and this process's sanitizer options (nothing else of
    /// this process's environment is passed on).
    std::map<std::string, std::string> env;
    std::optional<std::string> input;
    std::chrono::milliseconds timeout{20000};
};

/// A throwaway systemd, booted with systemd-nspawn in a private mount namespace whose /run and
/// /var/lib are tmpfs, so that nothing it or the test does reaches the host. The build tree is
/// bound read-only at buildMount inside. Every container gets a machine name of its own, so
/// tests may boot containers in parallel. Stopped (SIGTERM to nspawn, SIGKILL after a bound)
/// when the object goes away, and by the kernel when the test process dies.
class SystemContainer {
public:
    // Declared outside the class, where their member initialisers may serve as default
    // arguments of the class's own functions.
    using Root = ContainerRoot;
    using Options = ContainerOptions;
    using RunOptions = ContainerRunOptions;

    inline static const std::string buildMount = "/mnt/build";

    /// Why no container can boot on this machine before trying (empty when one may).
    static std::string cannotBootReason();
    /// The path inside the container of a path in the build tree.
    static std::string insideBuild(const std::string& hostPath);

    /// Boots and waits until `systemctl is-system-running` says running or degraded; throws
    /// ContainerCannotBoot, with what nspawn printed, when it cannot.
    explicit SystemContainer(const Options& options);
    SystemContainer() : SystemContainer(Options{}) {}
    ~SystemContainer();
    SystemContainer(const SystemContainer&) = delete;
    SystemContainer& operator=(const SystemContainer&) = delete;

    const std::string& name() const { return name_; }
    /// The container's PID 1 as the host sees it.
    pid_t leader() const { return leader_; }

    /// Runs `args` (args[0] is the program, found on PATH) inside and waits for it.
    ProgramResult run(const std::vector<std::string>& args, const RunOptions& options = {}) const;
    /// Runs `args` and throws, with its standard error, unless it exits 0; returns its output.
    std::string check(const std::vector<std::string>& args, const RunOptions& options = {}) const;
    /// Starts `args` inside in the background.
    std::unique_ptr<ContainerProcess> start(const std::vector<std::string>& args,
                                            const RunOptions& options = {},
                                            const TestProcess::Options& io = {}) const;
    /// The nsenter command line that runs `args` inside, for programs run some other way.
    std::vector<std::string> command(const std::vector<std::string>& args,
                                     const RunOptions& options = {}) const;

    /// Creates or replaces the file, with its parent folders.
    void writeFile(const std::string& path, const std::string& text, mode_t mode = 0644,
                   uid_t owner = 0, gid_t group = 0) const;
    std::string readFile(const std::string& path) const;

    /// A user and group of number `uid` with a home folder /home/NAME (mode 0700), and a
    /// shadow entry without a password, which PAM's account check of a login reads.
    void addUser(const std::string& name, uid_t uid) const;
    /// Installs the packages downloaded into `debs` (a folder inside, listing them in its file
    /// "packages"; an empty list installs none), then the project's package file `package` (a
    /// path inside), without the network, which the container does not have. Throws with apt's
    /// words, naming `what`, when that fails.
    void installDownloaded(const std::string& debs, const std::string& package,
                           const std::string& what, std::chrono::seconds patience) const;
    /// Lets `user` take logind's block lock on sleep as the package does, for a container
    /// without the package: the package's polkit rule, from the source tree, under
    /// /etc/polkit-1/rules.d, and the user in the group orvanta. Nothing else is granted:
    /// every other action keeps Debian's policy.
    void grantSleepLock(const std::string& user) const;
    /// Binds a regular file holding "freeze mem" over /sys/power/state and restarts logind, so
    /// that logind offers suspend and a suspend that goes through writes "mem" into the file.
    void fakeSleepStates() const;
    /// What /sys/power/state holds now (after fakeSleepStates).
    std::string sleepStateFile() const;

    /// Powers the container off; waits a bound, then kills it. Done once; later calls return.
    void stop();

private:
    void boot(const Options& options);
    std::string bootFailure(const std::string& what) const;
    void killEnteredPrograms() const;
    std::vector<std::string> makeCgroups();
    void removeCgroups();

    std::string name_;
    TempDir scratch_;
    pid_t nspawn_ = -1;
    int nspawnFd_ = -1;
    pid_t leader_ = -1;
    int leaderFd_ = -1;
    std::vector<std::string> cgroups_;
};

/// Boots a container with `options`; one whose boot fails on a machine where containers can
/// boot is booted again (three boots in all, each failure said on standard output). Throws the
/// last ContainerCannotBoot.
std::unique_ptr<SystemContainer> bootContainer(const SystemContainer::Options& options = {});

/// A test that boots its own container before it runs, and skips, saying why, where no
/// container can boot.
class SystemContainerTest : public ::testing::Test {
protected:
    virtual SystemContainer::Options containerOptions() const { return {}; }

    void SetUp() override;
    void TearDown() override;

    std::unique_ptr<SystemContainer> container;
};

} // namespace orvanta::test
