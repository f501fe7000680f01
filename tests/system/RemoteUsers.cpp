#include "RemoteUsers.h"

#include "OrvantaInContainer.h"
#include "tests/support/Eventually.h"
#include "tests/support/Trimmed.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>

namespace orvanta::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string debsMount = "/mnt/ssh-debs";
const std::string packageMount = "/mnt/package";
/// This fixture's own files inside the container: the key, the scripts of the jobs.
const std::string ownFolder = "/run/orvanta-systest-ssh";
const std::string key = ownFolder + "/key";
/// alice's console: the folder her session reads its commands from and writes results to.
const std::string console = ownFolder + "/console";
const std::string consoleUnit = "orvanta-systest-console.service";
constexpr auto installPatience = std::chrono::minutes(3);
/// The outer bound of a wait on the system: sshd answering, a session coming up, a step of a
/// script at the console. Far above what each takes on an idle machine.
constexpr auto patience = 30s;

const std::vector<std::string> sshOptions = {"-i", key,
                                             "-o", "BatchMode=yes",
                                             "-o", "StrictHostKeyChecking=no",
                                             "-o", "UserKnownHostsFile=/dev/null",
                                             "-o", "LogLevel=ERROR"};

int nextNumber() {
    static std::atomic<int> counter{0};
    return ++counter;
}

} // namespace

std::string Job::file(const std::string& name) const {
    auto read = container_.run({"cat", "--", home_ + "/" + name});
    return read.status == 0 ? read.out : "";
}

bool Job::hasFile(const std::string& name) const {
    return fileExists(container_, home_ + "/" + name);
}

std::optional<int> Job::goOn(const std::string& line) {
    run_->io().write(line + "\n");
    run_->io().closeInput();
    return run_->wait(patience);
}

uid_t RemoteUsers::uidOf(const std::string& user) {
    return user == alice ? 4242 : user == bob ? 4243 : 4244;
}

std::string RemoteUsers::cannotRunReason(const RemoteUsersPackages& packages) {
    const fs::path debs = packages.sshDebs;
    if (!fs::is_regular_file(debs / "packages")) {
        std::ifstream why(debs / "not-downloaded");
        std::string reason;
        std::getline(why, reason);
        return "the SSH packages are not downloaded into " + packages.sshDebs +
               (reason.empty() ? " (scripts/ssh-debs downloads them)" : ": " + reason);
    }
    if (!fs::is_regular_file(packages.orvantaPackage)) {
        return "no package at " + packages.orvantaPackage + " (scripts/package builds it)";
    }
    return SystemContainer::cannotBootReason();
}

RemoteUsers::RemoteUsers(const RemoteUsersPackages& packages) {
    if (auto reason = cannotRunReason(packages); !reason.empty()) {
        throw ContainerCannotBoot(reason);
    }
    SystemContainer::Options options;
    options.root = SystemContainer::Root::overlay;
    options.readOnlyBinds = {{packages.sshDebs, debsMount},
                             {fs::path(packages.orvantaPackage).parent_path(), packageMount}};
    container_ = std::make_unique<SystemContainer>(options);
    install(packages);
    addUsers();
    container_->fakeSleepStates();
    startSsh();
    startConsole();
}

void RemoteUsers::install(const RemoteUsersPackages& packages) const {
    container_->installDownloaded(
        debsMount, packageMount + "/" + fs::path(packages.orvantaPackage).filename().string(),
        "the SSH server", installPatience);
}

void RemoteUsers::addUsers() const {
    for (const auto& user : {alice, bob, carol}) {
        container_->addUser(user, uidOf(user));
    }
    container_->check({"/bin/sh", "-c",
                       "set -e\n"
                       "mkdir -p -m 0755 \"$1\"\n"
                       "ssh-keygen -q -t ed25519 -N '' -C orvanta-systest -f \"$2\"\n"
                       "install -d -m 0700 -o bob -g bob /home/bob/.ssh\n"
                       "install -m 0600 -o bob -g bob \"$2.pub\" /home/bob/.ssh/authorized_keys\n",
                       "sh", ownFolder, key});
}

void RemoteUsers::startSsh() const {
    // The package's start of the server, in its postinst, may still be under way; the first
    // login that works says it serves.
    auto login = [&] {
        std::vector<std::string> args = {"ssh"};
        args.insert(args.end(), sshOptions.begin(), sshOptions.end());
        args.insert(args.end(), {bob + "@127.0.0.1", "true"});
        return container_->run(args).status == 0;
    };
    if (eventually(login, patience)) {
        return;
    }
    std::cout << "sshd did not let bob in; starting it again\n";
    container_->run({"systemctl", "restart", "ssh.service"});
    if (!eventually(login, patience)) {
        throw std::runtime_error("bob cannot log in over SSH:\n" + report());
    }
}

void RemoteUsers::startConsole() const {
    // The login as getty or a display manager makes it: a PAM session on seat0 (without a seat,
    // polkit counts it as remote). Its shell runs what the tests hand it through a pipe, one
    // script at a time, as she would type it, and notes each one's output and exit status.
    container_->check({"/bin/sh", "-c",
                       "set -e\n"
                       "install -d -m 0700 -o alice -g alice \"$1\"\n"
                       "mkfifo -m 0600 \"$1/commands\"\n"
                       "chown alice:alice \"$1/commands\"\n",
                       "sh", console});
    container_->writeFile(ownFolder + "/console-loop",
                          "cd \"$1\" || exit 1\n"
                          "exec 3<>commands\n"
                          "while read -r n <&3; do\n"
                          "    sh \"../$n.sh\" </dev/null >\"$n.out\" 2>\"$n.err\"\n"
                          "    echo $? >\"$n.new\" && mv \"$n.new\" \"$n.status\"\n"
                          "done\n");
    container_->writeFile("/etc/systemd/system/" + consoleUnit,
                          "[Unit]\n"
                          "Description=console session of alice on seat0\n"
                          "\n"
                          "[Service]\n"
                          "User=alice\n"
                          "PAMName=login\n"
                          "WorkingDirectory=~\n"
                          "Environment=XDG_SEAT=seat0 XDG_SESSION_TYPE=tty "
                          "XDG_SESSION_CLASS=user\n"
                          "ExecStart=/bin/sh " +
                              ownFolder + "/console-loop " + console + "\n");
    container_->check({"systemctl", "daemon-reload"});
    container_->check({"systemctl", "start", consoleUnit});
    auto session = atTheConsole("loginctl show-session \"$XDG_SESSION_ID\" -p Active -p Remote "
                                "-p Seat --value");
    if (session.status != 0 || session.out != "seat0\nno\nyes\n") {
        throw std::runtime_error("alice's console session is not local and active (" + session.out +
                                 session.err + "):\n" + report());
    }
}

std::string RemoteUsers::scriptFile(const std::string& script) const {
    const std::string path = ownFolder + "/" + std::to_string(nextNumber()) + ".sh";
    container_->writeFile(path, script);
    return path;
}

ProgramResult RemoteUsers::atTheConsole(const std::string& script) const {
    const std::string path = scriptFile(script);
    const std::string n = fs::path(path).stem();
    container_->check({"sh", "-c", "echo \"$1\" > \"$2/commands\"", "sh", n, console});
    ProgramResult result;
    if (!eventually([&] { return fileExists(*container_, console + "/" + n + ".status"); },
                    patience)) {
        result.timedOut = true;
        return result;
    }
    result.out = container_->readFile(console + "/" + n + ".out");
    result.err = container_->readFile(console + "/" + n + ".err");
    result.status = std::stoi(container_->readFile(console + "/" + n + ".status"));
    return result;
}

ProgramResult RemoteUsers::aliceSuspends() const {
    return atTheConsole("busctl call org.freedesktop.login1 /org/freedesktop/login1 "
                        "org.freedesktop.login1.Manager Suspend b false\n");
}

void RemoteUsers::forgetSuspends() const {
    // A suspend already asked for writes the file once its service runs; only then may the
    // file be reset.
    eventually([&] {
        return container_->run({"systemctl", "is-active", "systemd-suspend.service"}).out ==
                   "inactive\n" &&
               container_->run({"systemctl", "list-jobs", "--no-legend"}).out.find("suspend") ==
                   std::string::npos;
    });
    container_->writeFile("/sys/power/state", "freeze mem\n");
}

bool RemoteUsers::suspended() const {
    return trimmed(container_->sleepStateFile()) == "mem";
}

std::vector<std::string> RemoteUsers::commandFor(Way way, const std::string& script) const {
    // The script is a file, so that no program on the way (ssh's remote shell, systemd-run's
    // expansion of $) reads its words.
    const std::string path = scriptFile("cd || exit 1\n" + script);
    if (way == Way::ssh) {
        std::vector<std::string> args = {"ssh"};
        args.insert(args.end(), sshOptions.begin(), sshOptions.end());
        args.insert(args.end(), {bob + "@127.0.0.1", "sh " + path});
        return args;
    }
    return {"systemd-run", "--uid=" + carol, "--wait", "--pipe", "--quiet", "/bin/sh", path};
}

ProgramResult RemoteUsers::run(Way way, const std::string& script) const {
    return container_->run(commandFor(way, script));
}

std::unique_ptr<Job> RemoteUsers::start(Way way, const std::string& script) const {
    // What an earlier job left is not taken for this one's.
    const std::string home = "/home/" + userOf(way);
    container_->check({"sh", "-c", "rm -f -- \"$1\"/row.*", "sh", home});
    return std::make_unique<Job>(*container_, home, container_->start(commandFor(way, script)));
}

void RemoteUsers::setMember(const std::string& user, const std::string& group, bool member) const {
    if (member) {
        container_->check({"adduser", "--quiet", user, group});
    } else {
        // gpasswd says so when the user was not in the group; either way the user is out.
        container_->run({"gpasswd", "--delete", user, group});
    }
}

std::string RemoteUsers::statusJson(const std::string& user) const {
    SystemContainer::RunOptions options;
    options.uid = uidOf(user);
    options.env = {{"HOME", "/home/" + user}};
    return container_->check({"orvantactl", "status", "--json"}, options);
}

std::vector<Inhibitor> RemoteUsers::appLocks(const std::string& user) const {
    std::vector<Inhibitor> ours;
    for (const auto& lock : inhibitors(*container_)) {
        if (lock.who == "Orvanta" && lock.uid == uidOf(user)) {
            ours.push_back(lock);
        }
    }
    return ours;
}

std::string RemoteUsers::report() const {
    return "\nwho holds what:\n" +
           container_->run({"systemd-inhibit", "--list", "--no-pager"}).out +
           container_->run({"loginctl", "list-sessions", "--no-legend"}).out +
           "the journal of the app, sshd, polkit and logind:\n" +
           container_
               ->run({"journalctl", "--no-pager", "-b", "-n", "40", "_COMM=orvanta-app",
                      "_COMM=sshd", "_COMM=polkitd", "_COMM=systemd-logind"})
               .out;
}

} // namespace orvanta::test
