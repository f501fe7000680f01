/*
 * Puts something at a path, calls openTrustedFolder on it and checks either the folder opened or
 * the exception thrown. The first test goes through the kinds of thing a path can hold, the second
 * through the modes of an existing folder that is to be set to a given mode, and the third takes a
 * path whose parent is missing. Each case has its own temporary folder, so none sees what another
 * made.
 */
#include "platform/files/TrustedFolder.h"

#include "tests/support/TempDir.h"
#include "tests/support/Umask.h"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace orvanta {
namespace {

namespace fs = std::filesystem;

using test::Umask;

TEST(TrustedFolder, OpensOnlyAFolderThatItsOwnerAloneCanChange) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        uid_t owner;
        std::string refusal;                      // after the path; empty when the folder is opened
        mode_t mode;                              // of the folder opened
        // The default serves the link and the regular file; cases that expect the folder to be
        // opened never read it.
        FolderFlaw flaw = FolderFlaw::notAFolder; // when refused
    };
    const uid_t me = ::geteuid();
    const std::string untrusted = " is not a folder that only its owner can change";
    // The foreign owner is had by asking for another user id, me + 1, rather than by giving the
    // folder away, which would need privileges.
    const Case cases[] = {
        {.name = "missing: created with the mode asked for, whatever the umask",
         .make = [](const fs::path&) {},
         .owner = me,
         .refusal = "",
         .mode = 0750},
        {.name = "an existing folder keeps its mode",
         .make = [](const fs::path& path) { ASSERT_EQ(::mkdir(path.c_str(), 0700), 0); },
         .owner = me,
         .refusal = "",
         .mode = 0700},
        {.name = "a link to a sound folder",
         .make =
             [](const fs::path& path) {
                 // The target would pass by itself, so the refusal can only be due to the link.
                 const fs::path target = path.parent_path() / "target";
                 ASSERT_EQ(::mkdir(target.c_str(), 0700), 0);
                 fs::create_directory_symlink(target, path);
             },
         .owner = me,
         .refusal = " is not a directory",
         .mode = 0},
        {.name = "a regular file",
         .make =
             [](const fs::path& path) { ASSERT_EQ(::mknod(path.c_str(), S_IFREG | 0600, 0), 0); },
         .owner = me,
         .refusal = " is not a directory",
         .mode = 0},
        {.name = "owned by another user",
         .make = [](const fs::path& path) { ASSERT_EQ(::mkdir(path.c_str(), 0700), 0); },
         .owner = me + 1,
         .refusal = untrusted,
         .mode = 0,
         .flaw = FolderFlaw::foreignOwner},
        {.name = "writable by its group",
         .make =
             [](const fs::path& path) {
                 ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
                 // mkdir's mode is cut by the umask in force, while chmod sets the bits exactly;
                 // without it the group's write bit could be missing and the case would test
                 // nothing.
                 ASSERT_EQ(::chmod(path.c_str(), 0770), 0);
             },
         .owner = me,
         .refusal = untrusted,
         .mode = 0,
         .flaw = FolderFlaw::openToOthers},
        {.name = "writable by others",
         .make =
             [](const fs::path& path) {
                 ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
                 // Others get write and search but the group gets nothing, so this case fails on
                 // the others' bits alone.
                 ASSERT_EQ(::chmod(path.c_str(), 0703), 0);
             },
         .owner = me,
         .refusal = untrusted,
         .mode = 0,
         .flaw = FolderFlaw::openToOthers},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.name);
        test::TempDir temp;
        const fs::path path = temp.path() / "folder";
        entry.make(path);
        // Set after make, so that it bears on what openTrustedFolder creates: 0750 under 077 would
        // come out as 0700, and the first case expects the full 0750.
        Umask umask(077);
        if (!entry.refusal.empty()) {
            try {
                openTrustedFolder(path, entry.owner, 0750);
                ADD_FAILURE() << "opened";
            } catch (const UntrustedFolder& refused) {
                EXPECT_EQ(refused.what(), path.string() + entry.refusal);
                EXPECT_EQ(refused.flaw(), entry.flaw);
                // An error number from opening goes with notAFolder alone; a folder refused for
                // its owner or its mode has none.
                EXPECT_EQ(refused.openError() != 0, entry.flaw == FolderFlaw::notAFolder);
            }
            continue;
        }
        const FileDescriptor folder = openTrustedFolder(path, entry.owner, 0750);
        struct stat opened {};
        struct stat named {};
        ASSERT_EQ(::fstat(folder.get(), &opened), 0);
        // lstat does not follow links, so equal inode numbers mean that the path itself names the
        // opened folder.
        ASSERT_EQ(::lstat(path.c_str(), &named), 0);
        EXPECT_EQ(opened.st_ino, named.st_ino) << "the descriptor is the folder at the path";
        EXPECT_EQ(named.st_mode & 07777, entry.mode);
    }
}

TEST(TrustedFolder, AnExistingFolderIsSetToTheModeAskedForOnlyWhenItPasses) {
    // 0755 loses bits and 0500 gains the owner's write bit. 0770 is refused although 0700 would
    // have cured it: the folder is judged as found, before its mode is changed.
    const struct {
        mode_t before;
        mode_t after; // 0 when refused
    } cases[] = {{0755, 0700}, {0500, 0700}, {0700, 0700}, {0770, 0}};
    for (const auto& entry : cases) {
        // The trace prints the mode in decimal, so 0755 shows as 493.
        SCOPED_TRACE(entry.before);
        test::TempDir temp;
        const fs::path path = temp.path() / "folder";
        ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
        ASSERT_EQ(::chmod(path.c_str(), entry.before), 0);
        try {
            openTrustedFolder(path, ::geteuid(), 0700, ExistingFolderMode::setToMode);
            // Reached only when nothing was thrown, so a case that should be refused fails here,
            // and one wrongly refused fails in the handler.
            EXPECT_NE(entry.after, 0u) << "opened";
        } catch (const UntrustedFolder&) {
            EXPECT_EQ(entry.after, 0u) << "refused";
        }
        struct stat named {};
        ASSERT_EQ(::lstat(path.c_str(), &named), 0);
        // Checked on both outcomes: a refused folder must keep its earlier mode, so 0770 stays
        // 0770.
        EXPECT_EQ(named.st_mode & 07777, entry.after != 0 ? entry.after : entry.before);
    }
}

TEST(TrustedFolder, AFolderWhoseParentIsMissingIsASystemError) {
    test::TempDir temp;
    const fs::path path = temp.path() / "gone" / "folder";
    try {
        openTrustedFolder(path, ::geteuid(), 0700);
        // The handler for UntrustedFolder stands before the one for std::system_error, so that a
        // refusal cannot pass for the plain error expected here.
        ADD_FAILURE() << "opened";
    } catch (const UntrustedFolder&) {
        ADD_FAILURE() << "reported as untrusted";
    } catch (const std::system_error& error) {
        // std::errc is a portable condition, which the system's ENOENT compares equal to.
        EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
    }
}

} // namespace
} // namespace orvanta
