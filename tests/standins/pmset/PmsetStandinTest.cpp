/*
 * Runs the built pmset program as a separate process and compares everything it prints and its
 * exit status with exact text. Tests that touch the setting pass a scenario to inPrivateVarLib: a
 * forked child runs it on private folders and returns one transcript, which the parent compares
 * after the child has ended. Both sides of the comparison are formatted by ran(), which pmset()
 * calls for real runs and the tests call for expected ones. Scenarios make no gtest assertions,
 * because a failure recorded in the child would be lost; they throw instead, and the child's exit
 * code then fails the test.
 */
#include "PmsetListing.h"
#include "closedlid/ClosedLidFailure.h"
#include "closedlid/ClosedLidPowerSettings.h"
#include "helper/BoundedCommand.h"
#include "helper/SystemBackend.h"
#include "platform/files/ExclusiveFileLock.h"
#include "tests/support/ProgramRun.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace orvanta {
namespace {

using namespace std::chrono_literals;

const std::string usage = "usage: pmset -g | pmset -a disablesleep 0|1\n";
const std::string& listingOn = test::pmsetListingOn;
const std::string& listingOff = test::pmsetListingOff;
// A real system path, so only code running inside inPrivateVarLib may write below it.
const std::string settingsFolder = "/var/lib/orvanta-power";
const std::string settings = settingsFolder + "/power-settings";

// Formats one entry: {"-g"} with no output, the error "x\n" and status 1 gives "$ -g\n[stderr]
// x\n[status] 1\n". No newline is added after `out` or `err`, so text that lacks its own runs into
// the next label.
std::string ran(const std::vector<std::string>& arguments, const std::string& out,
                const std::string& err, int status) {
    std::string typed = "$";
    for (const auto& argument : arguments) {
        typed += " " + argument;
    }
    return typed + "\n" + out + "[stderr] " + err + "[status] " + std::to_string(status) + "\n";
}

/// One run of the stand-in (the build tree's unless `program` names a copy) as a transcript
/// entry: what was typed and everything it left.
std::string pmset(const std::vector<std::string>& arguments,
                  const std::string& program = test::libexecPath("pmset")) {
    // argv[0] is a fixed name and the path goes separately, so the transcript is the same for the
    // build tree's program and for a copy.
    std::vector<std::string> argv = {"pmset"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    auto result = test::runProgram(program, argv);
    return ran(arguments, result.out, result.err, result.status);
}

/// A copy of the stand-in that every user can run, in the private /run: the build tree may lie
/// below a folder that others cannot enter (a clone in root's home).
std::string copyForEveryone() {
    const std::filesystem::path folder = "/run/pmset-for-everyone";
    std::filesystem::create_directory(folder);
    // Both modes are set explicitly, because one scenario runs under umask 077, which would leave
    // the new folder at 0700 and closed to the ordinary user.
    std::filesystem::permissions(folder, std::filesystem::perms(0755));
    std::filesystem::copy_file(test::libexecPath("pmset"), folder / "pmset",
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(folder / "pmset", std::filesystem::perms(0755));
    return folder / "pmset";
}

// Feeds the listing to the parser in ClosedLidPowerSettings. "off" means sleep is disabled; a
// listing it rejects gives the failure's raw value, so the transcript shows it instead of ending
// the scenario.
std::string reading(const std::string& listing) {
    try {
        return ClosedLidPowerSettings::sleepDisabled(listing) ? "off" : "on";
    } catch (const ClosedLidError& error) {
        return std::string(rawValue(error.failure()));
    }
}

// Gives a line such as "/var/lib/orvanta-power 0755 uid 0". A path that cannot be read yields a
// line with the error, and a link is described as itself, not as its target.
std::string modeAndOwner(const std::string& path) {
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0) {
        return path + ": " + std::strerror(errno) + "\n";
    }
    char text[64];
    std::snprintf(text, sizeof text, " %04o uid %u\n", status.st_mode & 07777, status.st_uid);
    return path + text;
}

// Leaves a file of mode 0644 with exactly these bytes, whatever the umask. mkdir may fail because
// the folder is already there. An existing file is truncated, not replaced, so it keeps its owner,
// and a link at this path would be followed.
void writeSettings(const std::string& bytes) {
    mkdir(settingsFolder.c_str(), 0755);
    std::ofstream(settings, std::ios::binary | std::ios::trunc) << bytes;
    chmod(settings.c_str(), 0644);
}

// When `skipped` is set, `transcript` holds the reason, which becomes the skip message.
struct Isolated {
    bool skipped = false;
    std::string transcript;
};

/// Runs `scenario` as root in a forked child with a mount namespace of its own and empty
/// tmpfs on /var/lib and /run, so the machine's settings are never touched (and, with no
/// /run/systemd/system, the stand-in uses its settings file). The child's transcript
/// comes back through a pipe; skipped when the namespace cannot be had.
Isolated inPrivateVarLib(const std::function<std::string()>& scenario) {
    Isolated result;
    if (geteuid() != 0) {
        result.skipped = true;
        result.transcript = "a private mount namespace needs root";
        return result;
    }
    int fds[2];
    if (pipe(fds) != 0) {
        // The failure is already recorded here, so the result goes back empty and not as skipped.
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return result;
    }
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        std::string text;
        int code = 0;
        // Exit code 3 tells the parent to skip, 4 that the scenario threw. The mounts belong to
        // the child's namespace and vanish with it. Everything must be made private before the
        // tmpfs mounts: on a shared mount they would spread to the machine's own namespace and
        // cover its real folders.
        if (unshare(CLONE_NEWNS) != 0) {
            text = std::string("unshare(CLONE_NEWNS) failed: ") + std::strerror(errno);
            code = 3;
        } else if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                   mount("tmpfs", "/var/lib", "tmpfs", 0, "mode=0755") != 0 ||
                   mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0) {
            text = std::string("cannot mount a private /var/lib and /run: ") + std::strerror(errno);
            code = 3;
        } else {
            try {
                // The text is assigned only when the scenario returns, so after an exception the
                // transcript holds just the exception's message and not the steps before it.
                text = scenario();
            } catch (const std::exception& error) {
                text += std::string("exception: ") + error.what();
                code = 4;
            }
        }
        // A pipe may take only part of the text at once, so writing goes on from where the last
        // write stopped.
        for (std::size_t done = 0; done < text.size();) {
            ssize_t n = write(fds[1], text.data() + done, text.size() - done);
            if (n <= 0) {
                break;
            }
            done += static_cast<std::size_t>(n);
        }
        // Leaves without running destructors or exit handlers, which belong to the parent's test
        // run, and without printing buffered output a second time.
        _exit(code);
    }
    // While the parent keeps its own copy of the write end open, read would never report the end
    // and the loop after this would hang.
    close(fds[1]);
    char buffer[4096];
    // Reading has to come before waitpid: a child with more text than the pipe holds blocks in
    // write until someone reads, and a parent already waiting for it would never return.
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) {
        result.transcript.append(buffer, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // Code 3 becomes a skip. Any other code than 0, or death by a signal, fails the test and shows
    // the transcript received so far.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 3) {
        result.skipped = true;
    } else {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << result.transcript;
    }
    return result;
}

// Declares `isolated` for the rest of the test. It must stand directly in the test's body, because
// GTEST_SKIP returns from the function it is in. Commas in the scenario have to lie inside
// parentheses: braces do not protect them from the preprocessor, so `int a, b;` in the lambda
// would split it into two macro arguments.
#define RUN_ISOLATED(scenario)                                                                     \
    Isolated isolated = inPrivateVarLib(scenario);                                                 \
    if (isolated.skipped)                                                                          \
        GTEST_SKIP() << isolated.transcript;

TEST(PmsetStandin, OtherUsesPrintTheUsageLine) {
    // "01" equals 1 as a number and is still refused, so the value has to be exactly "0" or "1".
    // "sleep" and "-c" show that no other setting or power source is accepted.
    const std::vector<std::vector<std::string>> uses = {
        {},
        {"-g", "extra"},
        {"-G"},
        {"-a", "disablesleep"},
        {"-a", "disablesleep", "2"},
        {"-a", "disablesleep", "01"},
        {"-a", "disablesleep", "1", "extra"},
        {"-a", "sleep", "1"},
        {"-c", "disablesleep", "1"},
    };
    for (const auto& arguments : uses) {
        EXPECT_EQ(pmset(arguments), ran(arguments, "", usage, 1));
    }
}

TEST(PmsetStandin, SwitchesTheSettingThatTheListingShows) {
    RUN_ISOLATED([] {
        std::string t;
        // The second "1" shows that switching to the state already set succeeds silently. Each
        // round reads before it switches, so the readings are on, off, off, and the first comes
        // before a settings file exists: no file means sleep is allowed.
        for (const char* value : {"1", "1", "0"}) {
            auto listing = test::runProgram(test::libexecPath("pmset"), {"pmset", "-g"});
            t += "reads " + reading(listing.out) + "\n";
            t += pmset({"-g"});
            t += pmset({"-a", "disablesleep", value});
        }
        t += pmset({"-g"});
        t += modeAndOwner(settingsFolder) + modeAndOwner(settings);
        return t;
    });
    std::vector<std::string> g = {"-g"};
    EXPECT_EQ(isolated.transcript,
              "reads on\n" + ran(g, listingOn, "", 0) +
                  ran({"-a", "disablesleep", "1"}, "", "", 0) + "reads off\n" +
                  ran(g, listingOff, "", 0) + ran({"-a", "disablesleep", "1"}, "", "", 0) +
                  "reads off\n" + ran(g, listingOff, "", 0) +
                  ran({"-a", "disablesleep", "0"}, "", "", 0) + ran(g, listingOn, "", 0) +
                  settingsFolder + " 0755 uid 0\n" + settings + " 0644 uid 0\n");
}

TEST(PmsetStandin, OnlyRootMaySwitchAndAnyoneMayRead) {
    RUN_ISOLATED([] {
        // The helper's own folder is root's alone; the setting must stay readable past it.
        if (mkdir("/var/lib/orvanta", 0700) != 0 || chmod("/var/lib/orvanta", 0700) != 0)
            throw std::runtime_error("cannot make the helper's folder");
        std::string program = copyForEveryone();
        // Root leaves the setting at 1, so the listing the ordinary user gets later must come from
        // the file; without access to it, "off" could not appear.
        std::string t = pmset({"-a", "disablesleep", "1"}, program);
        // From here on this child is an ordinary user for good.
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
            throw std::runtime_error("cannot drop privileges");
        t += pmset({"-a", "disablesleep", "0"}, program);
        // With "x" the ordinary user gets the usage line and not the demand for root, so the
        // arguments are judged before the user is.
        t += pmset({"-a", "disablesleep", "x"}, program);
        t += pmset({"-g"}, program);
        return t;
    });
    EXPECT_EQ(isolated.transcript, ran({"-a", "disablesleep", "1"}, "", "", 0) +
                                       ran({"-a", "disablesleep", "0"}, "",
                                           "pmset: changing settings requires root\n", 1) +
                                       ran({"-a", "disablesleep", "x"}, "", usage, 1) +
                                       ran({"-g"}, listingOff, "", 0));
}

TEST(PmsetStandin, UnderTheHardenedUnitsUmaskEveryoneStillReadsTheSetting) {
    RUN_ISOLATED([] {
        // The helper's unit runs with UMask=0077, and its commands inherit it.
        ::umask(077);
        std::string program = copyForEveryone();
        std::string t = pmset({"-a", "disablesleep", "1"}, program);
        // Recorded while still root: 0755 and 0644 despite the mask, which alone would give 0700
        // and 0600. The read after the change of user then shows that these modes are enough.
        t += modeAndOwner(settingsFolder) + modeAndOwner(settings);
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
            throw std::runtime_error("cannot drop privileges");
        return t + pmset({"-g"}, program);
    });
    EXPECT_EQ(isolated.transcript, ran({"-a", "disablesleep", "1"}, "", "", 0) + settingsFolder +
                                       " 0755 uid 0\n" + settings + " 0644 uid 0\n" +
                                       ran({"-g"}, listingOff, "", 0));
}

TEST(PmsetStandin, SwitchesOneAtATimeWithTheHelpersCommands) {
    RUN_ISOLATED([] {
        std::string t;
        {
            // A command of the helper's in flight holds the lock; a switch by hand waits for it
            // and gives up within its own bound, switching nothing.
            auto inFlight = ExclusiveFileLock::acquire(SystemBackend::powerCommandLock(), 0ms);
            if (!inFlight)
                throw std::runtime_error("cannot take the lock");
            // This run is not handed the lock, so it is refused. The listing after it comes while
            // the lock is still held: reading does not wait for the lock, and it still says on
            // because nothing was switched.
            t += pmset({"-a", "disablesleep", "1"});
            t += pmset({"-g"});
        }
        // The helper's own command runs under the lock it holds, handed down.
        t += runLockedCommand(test::libexecPath("pmset"), {"-a", "disablesleep", "1"},
                              SystemBackend::powerCommandLock());
        // The listing has changed to off, so the command did its work although the lock was held
        // around it.
        t += pmset({"-g"});
        t += modeAndOwner(SystemBackend::powerCommandLock());
        return t;
    });
    EXPECT_EQ(isolated.transcript,
              ran({"-a", "disablesleep", "1"}, "",
                  "pmset: another switch of the setting is still running\n", 1) +
                  ran({"-g"}, listingOn, "", 0) + ran({"-g"}, listingOff, "", 0) +
                  "/run/orvanta-power-command.lock 0600 uid 0\n");
}

TEST(PmsetStandin, UntrustworthySettingsFileIsUnreadable) {
    RUN_ISOLATED([] {
        std::string t;
        // Only the final newline is missing, and that is enough for "unexpected content": the file
        // must match exactly.
        writeSettings("disablesleep 1");
        t += pmset({"-g"});
        writeSettings("disablesleep 1\nextra\n");
        t += pmset({"-g"});
        writeSettings("disablesleep 1\n");
        // From here on the content is sound and only the file's state is wrong: first writable by
        // everyone, then owned by another user. Both give the same message.
        chmod(settings.c_str(), 0666);
        t += pmset({"-g"});
        chmod(settings.c_str(), 0644);
        if (chown(settings.c_str(), 65534, 65534) != 0)
            throw std::runtime_error("chown failed");
        t += pmset({"-g"});
        // The file now belongs to 65534, and writing to it again would keep that owner. Removing
        // it first lets the next write create one that belongs to root.
        unlink(settings.c_str());
        writeSettings("disablesleep 1\n");
        // The link's target is the sound file itself, so only the link can be the reason for the
        // refusal. "Too many levels of symbolic links" is what open reports for a link when told
        // not to follow one.
        rename(settings.c_str(), (settingsFolder + "/elsewhere").c_str());
        if (symlink((settingsFolder + "/elsewhere").c_str(), settings.c_str()) != 0)
            throw std::runtime_error("symlink failed");
        t += pmset({"-g"});
        // Switching replaces whatever was there with a sound file.
        t += pmset({"-a", "disablesleep", "0"});
        // Reads on again, so the switch replaced the link with a file that passes the checks.
        t += pmset({"-g"});
        return t;
    });
    std::string prefix = "pmset: cannot read " + settings + ": ";
    std::vector<std::string> g = {"-g"};
    EXPECT_EQ(isolated.transcript,
              ran(g, "", prefix + "unexpected content\n", 1) +
                  ran(g, "", prefix + "unexpected content\n", 1) +
                  ran(g, "", prefix + "not a regular root-owned file\n", 1) +
                  ran(g, "", prefix + "not a regular root-owned file\n", 1) +
                  ran(g, "", prefix + "Too many levels of symbolic links\n", 1) +
                  ran({"-a", "disablesleep", "0"}, "", "", 0) + ran(g, listingOn, "", 0));
}

TEST(PmsetStandin, SwitchesPastWhatAKilledRunLeftBehind) {
    RUN_ISOLATED([] {
        std::string t = pmset({"-a", "disablesleep", "0"});
        // A run killed between creating its auxiliary file and renaming it leaves the file.
        std::string leftover = settingsFolder + "/.power-settings.new";
        // O_EXCL makes this fail if the name is taken, so it also shows that the first switch left
        // no auxiliary file.
        int fd = open(leftover.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        // These 12 bytes are a setting cut off before its value. If the next switch put them in
        // place as they are, the listing would fail.
        if (fd < 0 || write(fd, "disablesleep", 12) != 12)
            throw std::runtime_error("cannot leave a file behind");
        close(fd);
        t += pmset({"-a", "disablesleep", "1"});
        t += pmset({"-g"});
        // Taken after the switch and before the folder is made. The one name expected,
        // power-settings, shows that the leftover is gone, and with a single entry the order of
        // the directory does not matter.
        std::string left;
        for (const auto& entry : std::filesystem::directory_iterator(settingsFolder)) {
            left += entry.path().filename().string() + "\n";
        }
        // A folder under that name is not a leftover of ours and is never removed.
        if (mkdir(leftover.c_str(), 0755) != 0)
            throw std::runtime_error("cannot make the folder");
        // The switch to 0 fails on the folder, and the listing must still say off: a failed switch
        // leaves the earlier setting in place.
        t += left + pmset({"-a", "disablesleep", "0"}) + pmset({"-g"});
        return t;
    });
    EXPECT_EQ(isolated.transcript,
              ran({"-a", "disablesleep", "0"}, "", "", 0) +
                  ran({"-a", "disablesleep", "1"}, "", "", 0) + ran({"-g"}, listingOff, "", 0) +
                  "power-settings\n" +
                  ran({"-a", "disablesleep", "0"}, "",
                      "pmset: cannot write " + settings +
                          ": .power-settings.new is a folder in the way; it must be removed by "
                          "hand: Is a directory\n",
                      1) +
                  ran({"-g"}, listingOff, "", 0));
}

TEST(PmsetStandin, DrivesTheBackendThroughTheBoundedRunner) {
    RUN_ISOLATED([] {
        std::string t;
        // Lets the backend run the built program through the real bounded runner. It passes on
        // only the arguments, so the program's path is settled here.
        auto runner = [](const std::vector<std::string>& arguments) {
            return runBoundedCommand(test::libexecPath("pmset"), arguments);
        };
        // The helper's own recovery directory, in this private /var/lib.
        SystemBackend backend(SystemBackend::recoveryDirectory(), 0, runner);
        // Asks the backend anew at each call, so each line of the transcript is a fresh reading.
        auto state = [&] { return std::string(backend.sleepDisabled() ? "off\n" : "on\n"); };
        t += state();
        // The record is saved before sleep is disabled and cleared only after it is allowed again,
        // so it exists for the whole time the setting is changed.
        backend.saveRecoveryRecord();
        backend.setSleepDisabled(true);
        t += state();
        t += backend.hasRecoveryRecord() ? "record\n" : "no record\n";
        backend.setSleepDisabled(false);
        t += state();
        backend.clearRecoveryRecord();
        t += backend.hasRecoveryRecord() ? "record\n" : "no record\n";
        // /var/lib started empty, so these folders were made during the run, both for root alone,
        // and they remain after the record is cleared.
        t += modeAndOwner("/var/lib/orvanta") + modeAndOwner("/var/lib/orvanta/ClosedLid");
        return t;
    });
    EXPECT_EQ(isolated.transcript, "on\noff\nrecord\non\nno record\n"
                                   "/var/lib/orvanta 0700 uid 0\n"
                                   "/var/lib/orvanta/ClosedLid 0700 uid 0\n");
}

} // namespace
} // namespace orvanta
