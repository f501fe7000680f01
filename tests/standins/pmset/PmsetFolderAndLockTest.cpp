// The power command's folders and its switch lock: what a root program creates, trusts and
// waits for. Its unit runs with UMask=0077, and other users must still read the setting.

#include "standins/pmset/OwnedFolder.h"
#include "standins/pmset/SettingsFileSwitch.h"
#include "standins/pmset/SleepSwitch.h"
#include "standins/pmset/SwitchLock.h"
#include "tests/support/TempDir.h"
#include "tests/support/Umask.h"

#include <chrono>
#include <exception>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orvanta {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Uses lstat, so a link is reported as itself. A path that cannot be read gives 07777, which no
// test here expects, so a missing file fails the comparison.
mode_t modeOf(const fs::path& path) {
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0) {
        return 07777;
    }
    return status.st_mode & 07777;
}

using test::Umask;

// Turns success and failure into one comparable text. Whatever the action builds is destroyed
// before this returns, so an accepted lock or folder does not outlive the check.
std::string refusal(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "(accepted)";
}

// The lock takes a point in time, not a duration. With 0ms that point has already come when it is
// first compared, so there is no time to wait.
std::chrono::steady_clock::time_point in(std::chrono::milliseconds delay) {
    return std::chrono::steady_clock::now() + delay;
}

TEST(OwnedFolder, ACreatedFolderHasExactlyTheModeAskedForWhateverTheUmask) {
    test::TempDir temp;
    // A mode passed to mkdir loses the umask's bits: 0755 under 077 would come out as 0700, and
    // under 0777 as 0. Getting 0755 in all four rounds needs the mode to be set again after
    // creation.
    for (mode_t mask : {mode_t{0}, mode_t{022}, mode_t{077}, mode_t{0777}}) {
        for (mode_t mode : {mode_t{0700}, mode_t{0755}}) {
            SCOPED_TRACE("umask " + std::to_string(mask) + ", mode " + std::to_string(mode));
            // The name is made of both numbers in decimal, such as f18448 for 022 and 0700, so
            // each round creates a new folder; one that already exists would keep its old mode.
            const fs::path path = temp.path() / ("f" + std::to_string(mask) + std::to_string(mode));
            // Must stand before the folder, so that the mask is in force when the folder is
            // created.
            Umask umask(mask);
            OwnedFolder folder(path, ::getuid(), mode);
            EXPECT_EQ(modeOf(path), mode);
            EXPECT_GE(folder.descriptor(), 0);
        }
    }
}

TEST(OwnedFolder, AnExistingFolderKeepsItsMode) {
    test::TempDir temp;
    const fs::path path = temp.path() / "kept";
    ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
    // The mode asked for applies to a folder created here. One that is already there with 0700 is
    // accepted and not widened to 0755.
    OwnedFolder folder(path, ::getuid(), 0755);
    EXPECT_EQ(modeOf(path), 0700);
}

TEST(OwnedFolder, WhatOthersCouldChangeIsRefused) {
    test::TempDir temp;
    const fs::path writable = temp.path() / "writable";
    ASSERT_EQ(::mkdir(writable.c_str(), 0700), 0);
    // Set by chmod because mkdir obeys the umask: under 022 a request for 0775 would give 0755,
    // without the group's write bit this case is about.
    ASSERT_EQ(::chmod(writable.c_str(), 0775), 0);
    const fs::path link = temp.path() / "link";
    fs::create_directory_symlink(temp.path(), link);
    const fs::path file = temp.path() / "file";
    ASSERT_GE(::open(file.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600), 0);

    struct Case {
        const char* name;
        fs::path path;
        uid_t owner;
        std::string expected;
    };
    const std::string untrusted = " is not a folder that only its owner can change";
    // The first two cases fail on owner or mode, the last two on type. The link leads to a real
    // folder, so "is not a directory" shows that the link itself was looked at and not followed.
    const Case cases[] = {
        {"owned by another user", temp.path(), ::getuid() + 1, temp.path().string() + untrusted},
        {"writable by its group", writable, ::getuid(), writable.string() + untrusted},
        {"a link to a folder", link, ::getuid(), link.string() + " is not a directory"},
        {"a regular file", file, ::getuid(), file.string() + " is not a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(refusal([&] { OwnedFolder folder(c.path, c.owner, 0700); }), c.expected);
    }
}

TEST(OwnedFolder, AFolderChownedToAnotherUserIsRefused) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "giving a folder to another user needs root";
    }
    test::TempDir temp;
    const fs::path path = temp.path() / "theirs";
    ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    // Mode 0755 lets only the owner write, so the owner, 65534 where 0 is asked for, is the sole
    // ground for refusal.
    EXPECT_EQ(refusal([&] { OwnedFolder folder(path, 0, 0755); }),
              path.string() + " is not a folder that only its owner can change");
}

TEST(SettingsFile, ASettingWrittenUnderTheUnitsUmaskStaysReadableByEveryone) {
    test::TempDir temp;
    const fs::path folder = temp.path() / "orvanta-power";
    {
        Umask umask(077);
        SettingsFileSwitch(folder, ::getuid()).setSleepDisabled(true);
    }
    // With the mask 077 alone the folder would be 0700 and the file 0600, and other users could
    // not read the setting.
    EXPECT_EQ(modeOf(folder), 0755);
    EXPECT_EQ(modeOf(folder / "power-settings"), 0644);
    // A second object has to take the value from the file, so this checks what was stored and not
    // what the writer remembers.
    EXPECT_TRUE(SettingsFileSwitch(folder, ::getuid()).sleepDisabled());
}

TEST(SwitchLock, TwoSwitchesNeverHoldItAtOnce) {
    test::TempDir temp;
    const fs::path lock = temp.path() / "power-command.lock";
    // The first switch is another process, as another run of the command would be; it holds
    // the lock until told to let go.
    int held[2];
    // The child sends a byte through `held` once it has the lock, then waits on `release` for the
    // byte that lets it go. This orders the two processes without any sleep.
    int release[2];
    ASSERT_EQ(::pipe(held), 0);
    ASSERT_EQ(::pipe(release), 0);
    pid_t first = ::fork();
    if (first == 0) {
        // The child reports by exit status, since a gtest failure recorded here would never reach
        // the parent. _exit skips destructors, so the child's copy of `temp` cannot touch the
        // folder the parent still uses.
        SwitchLock own(lock, in(0ms));
        char byte = 0;
        if (::write(held[1], &byte, 1) != 1 || ::read(release[0], &byte, 1) != 1) {
            ::_exit(2);
        }
        ::_exit(0);
    }
    char byte = 0;
    // Blocks until the child holds the lock; without it the parent could take the lock first.
    ASSERT_EQ(::read(held[0], &byte, 1), 1);
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(refusal([&] { SwitchLock second(lock, in(200ms)); }),
              "another switch of the setting is still running");
    // It waited for its deadline before it gave up.
    EXPECT_GE(std::chrono::steady_clock::now() - began, 200ms);
    ASSERT_EQ(::write(release[1], &byte, 1), 1);
    int status = -1;
    ASSERT_EQ(::waitpid(first, &status, 0), first);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    for (int fd : {held[0], held[1], release[0], release[1]}) {
        ::close(fd);
    }
    // The child has been reaped, so its lock is gone and no waiting time is needed. The lock file
    // itself stays, as the mode check after this needs; its presence does not mean that the lock
    // is held.
    EXPECT_EQ(refusal([&] { SwitchLock again(lock, in(0ms)); }), "(accepted)");
    EXPECT_EQ(modeOf(lock), 0600);
}

TEST(SwitchLock, ALockHandedDownByTheParentIsTheChildsOwn) {
    test::TempDir temp;
    const fs::path lock = temp.path() / "power-command.lock";
    auto held = ExclusiveFileLock::acquire(lock, 0ms);
    ASSERT_TRUE(held);
    // Only a child that was handed the lock gets it; one that was not waits, as any other
    // switch would, until the parent lets go.
    auto childSwitches = [&](bool handedDown) {
        pid_t child = ::fork();
        if (child == 0) {
            if (!handedDown) {
                ::close(held->descriptor());
            }
            try {
                SwitchLock own(lock, in(handedDown ? 0ms : 100ms));
                ::_exit(0);
            } catch (const PmsetError&) {
                ::_exit(1);
            }
        }
        int status = -1;
        ::waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    EXPECT_EQ(childSwitches(true), 0);
    // The parent holds the lock throughout, so the child spends its 100 ms waiting and is refused.
    // After the reset the same call succeeds.
    EXPECT_EQ(childSwitches(false), 1);
    held.reset();
    EXPECT_EQ(childSwitches(false), 0);
}

TEST(SwitchLock, ALockThatOthersCouldOpenIsRefused) {
    test::TempDir temp;
    const fs::path lock = temp.path() / "power-command.lock";
    // 0660 opens the file to the group alone and 0606 to others alone, so a check that looked at
    // just one of them would let one of these modes through.
    for (mode_t mode : {mode_t{0644}, mode_t{0660}, mode_t{0606}}) {
        SCOPED_TRACE(std::to_string(mode));
        fs::remove(lock);
        // Created with 0600 and then given its mode by fchmod, because the umask would cut a mode
        // passed to open: 0660 under 022 becomes 0640.
        int fd = ::open(lock.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ::fchmod(fd, mode);
        ::close(fd);
        EXPECT_EQ(refusal([&] { SwitchLock own(lock, in(0ms)); }),
                  "cannot lock " + lock.string() +
                      ": it is not a file that only its owner can open: Operation not permitted");
    }
    fs::remove(lock);
    fs::create_directory(lock);
    // Here the refusal is the system's own error for the path, without the text about the owner.
    EXPECT_EQ(refusal([&] { SwitchLock own(lock, in(0ms)); }),
              "cannot lock " + lock.string() + ": Is a directory");
}

} // namespace
} // namespace orvanta
