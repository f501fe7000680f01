/*
 * Replaces files in a fresh temporary folder and then looks at the mode, the text and the list of
 * names left there. The fixture holds the folder both as a path and as an open descriptor, because
 * replaceFileAtomically is called with either. Some tests first plant a link, a file or a folder
 * under the target's or the auxiliary name, to see what is overwritten and what survives.
 */
#include "platform/files/AtomicReplace.h"

#include "tests/support/FileText.h"
#include "tests/support/TempDir.h"

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace orvanta {
namespace {

namespace fs = std::filesystem;

std::string contentsOf(const fs::path& file) {
    return test::fileText(file).value_or("");
}

// The order of a directory iteration is unspecified, so this text can be compared directly only
// for a folder with at most one entry.
std::string entries(const fs::path& folder) {
    std::string names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names += entry.path().filename().string() + "\n";
    }
    return names;
}

class AtomicReplaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        folderFd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(folderFd, 0);
    }
    void TearDown() override { ::close(folderFd); }
    fs::path target() const { return dir.path() / "settings"; }
    // Has to be the name that replaceFileAtomically itself uses, or what the tests plant here
    // would never be in its way.
    fs::path auxiliary() const { return dir.path() / ".settings.new"; }

    test::TempDir dir;
    int folderFd = -1;
};

TEST_F(AtomicReplaceTest, WritesTheWholeFileWithTheModeAskedForWhateverTheUmask) {
    // Under this umask a plain create with 0644 would end up as 0600. The umask belongs to the
    // whole process, so it is put back right after the call.
    mode_t saved = ::umask(0077);
    replaceFileAtomically(folderFd, "settings", "first\n", 0644);
    ::umask(saved);
    struct stat status {};
    ASSERT_EQ(::lstat(target().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0644u);
    // The target now exists with 0644, so finding 0600 shows that the mode comes from the call and
    // not from the file replaced.
    replaceFileAtomically(target(), "second\n", 0600);
    ASSERT_EQ(::lstat(target().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    EXPECT_EQ(contentsOf(target()), "second\n");
    EXPECT_EQ(entries(dir.path()), "settings\n") << "nothing is left beside it";
}

TEST_F(AtomicReplaceTest, ReplacesALinkAndWhatAKilledRunLeftInsteadOfWritingThroughThem) {
    const fs::path elsewhere = dir.path() / "elsewhere";
    std::ofstream(elsewhere) << "untouched\n";
    // A leftover auxiliary that is a link, as a killed run cannot leave it but someone could.
    fs::create_symlink(elsewhere, auxiliary());
    fs::create_symlink(elsewhere, target());
    replaceFileAtomically(folderFd, "settings", "mine\n", 0644);
    EXPECT_FALSE(fs::is_symlink(target()));
    EXPECT_EQ(contentsOf(target()), "mine\n");
    EXPECT_EQ(contentsOf(elsewhere), "untouched\n");

    // Longer than the new text on purpose: written over without truncation, it would leave
    // "again\nrit".
    std::ofstream(auxiliary()) << "half writ";
    replaceFileAtomically(folderFd, "settings", "again\n", 0644);
    EXPECT_EQ(contentsOf(target()), "again\n");
    // Compares lengths because the order may vary: 19 characters for the two names, and a leftover
    // ".settings.new" would add 14.
    EXPECT_EQ(entries(dir.path()).size(), std::string("elsewhere\nsettings\n").size());
}

TEST_F(AtomicReplaceTest, AFolderUnderTheAuxiliaryNameIsNamedAndKept) {
    std::ofstream(target()) << "old\n";
    fs::create_directory(auxiliary());
    std::ofstream(auxiliary() / "inside") << "kept\n";
    try {
        replaceFileAtomically(folderFd, "settings", "new\n", 0644);
        ADD_FAILURE() << "replaced past a folder";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), EISDIR);
        EXPECT_STREQ(error.what(),
                     ".settings.new is a folder in the way; it must be removed by hand: Is a "
                     "directory");
    }
    // The failure must come before the target is touched, so the old text is still whole.
    EXPECT_EQ(contentsOf(target()), "old\n");
    EXPECT_EQ(contentsOf(auxiliary() / "inside"), "kept\n");
}

TEST_F(AtomicReplaceTest, RefusesNamesOutsideTheFolderAndReportsMissingFolders) {
    // The last name needs its explicit length of 3, since the literal alone would end at the NUL
    // and be the valid name "a".
    for (const std::string& name :
         std::vector<std::string>{"", ".", "..", "a/b", std::string("a\0b", 3)}) {
        EXPECT_THROW(replaceFileAtomically(folderFd, name, "x", 0644), std::invalid_argument)
            << name;
    }
    try {
        replaceFileAtomically(dir.path() / "missing" / "settings", "x", 0644);
        ADD_FAILURE() << "wrote into a missing folder";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), ENOENT);
    }
    // Neither the refused names nor the missing folder may have created anything.
    EXPECT_EQ(entries(dir.path()), "");
}

} // namespace
} // namespace orvanta
