/*
 * Runs the backend against real files in a temporary folder, while its power command is replaced
 * by a function that records or forbids calls. The fixture lays out a parent folder, a directory
 * in it and the path of the recovery record, and the tests bend that layout before they construct
 * a backend or call it. Two kinds of failure are told apart throughout: a `ClosedLidError` for
 * things that are there but not acceptable, and a `std::system_error` for operations the system
 * refused. Tests that need a foreign owner are skipped unless they run as root.
 */
#include "helper/SystemBackend.h"

#include "closedlid/ClosedLidFailure.h"
#include "tests/support/FileText.h"
#include "tests/support/TempDir.h"

#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace orvanta {
namespace {

namespace fs = std::filesystem;

// The whole content of a valid record, 25 bytes with the newline; a byte more, a byte less or a
// different one makes it invalid.
const std::string recordText = "orvanta-restore-sleep-v1\n";
// Sleep is off when the system-wide section holds `SleepDisabled` with 1. The other listing has no
// such line at all, which counts as sleep being on; the `sleep` line is in both and must not be
// mistaken for it.
const std::string listingOff =
    "System-wide power settings:\n SleepDisabled\t\t1\nCurrently in use:\n sleep\t\t1\n";
const std::string listingOn = "System-wide power settings:\nCurrently in use:\n sleep\t\t1\n";

// The effective user owns what the tests create, so passing this id satisfies the backend's owner
// checks.
std::uint32_t me() {
    return geteuid();
}

/// "ok" when `action` returns, the failure's raw value for a ClosedLidError; anything else
/// thrown escapes and fails the test with its own message.
std::string outcome(const std::function<void()>& action) {
    try {
        action();
        return "ok";
    } catch (const ClosedLidError& error) {
        return std::string(rawValue(error.failure()));
    }
}

// Looks at the path itself and not at what a link points to. The mask keeps the set-id and sticky
// bits, so comparing with 0700 rules those out as well.
mode_t modeOf(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

// The temporary stream is closed at the end of its statement, so the bytes are written before the
// mode changes. The mode is set separately because the umask could narrow the one given at
// creation.
void writeFile(const fs::path& path, const std::string& bytes, mode_t mode) {
    std::ofstream(path, std::ios::binary) << bytes;
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

// A missing text reads as empty, so comparing with non-empty text also fails when the file is
// gone.
std::string readFile(const fs::path& path) {
    return test::fileText(path).value_or("");
}

// The umask would usually strip the group and other write bits that shapes such as 0775 are about,
// hence the second step with `chmod`.
void makeDirectory(const fs::path& path, mode_t mode) {
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0) << path;
    ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

/// A runner that records what it was asked and answers with a fixed text.
struct RecordingRunner {
    std::vector<std::vector<std::string>> calls;
    std::string answer;

    // The function returned holds a pointer to this object, which must therefore stay in place
    // while a backend uses it. `answer` is read at the time of the call, so a test can change it
    // between calls.
    SystemBackend::PowerCommandRunner runner() {
        return [this](const std::vector<std::string>& arguments) {
            calls.push_back(arguments);
            return answer;
        };
    }
};

// For tests in which no power command may run: a call marks the test as failed and lets it go on
// with empty output.
std::string noCommand(const std::vector<std::string>&) {
    ADD_FAILURE() << "no power command expected";
    return "";
}

// The members build on each other in the order of their declaration, from `temp` down to `record`.
// Nothing below `temp` exists until a test makes it, which lets some tests start without the
// folders.
class SystemBackendTest : public ::testing::Test {
protected:
    test::TempDir temp;
    fs::path parent = temp.path() / "orvanta";
    fs::path directory = parent / "ClosedLid";
    fs::path record = directory / "restore-sleep";

    /// Both folders made with their expected shape.
    void makeFolders() {
        makeDirectory(parent, 0700);
        makeDirectory(directory, 0700);
    }
    SystemBackend backend() { return SystemBackend(directory, me(), noCommand); }
};

TEST_F(SystemBackendTest, CreatesMissingDirectoryAndParentPrivately) {
    // A umask that takes the owner's own bits: the modes must come out right regardless.
    mode_t previous = umask(0277);
    // Under this umask a plain creation with 0700 would give 0500, and a parent without its write
    // bit would refuse an ordinary user the directory below it.
    SystemBackend created(directory, me(), noCommand);
    umask(previous);
    EXPECT_EQ(modeOf(parent), 0700u);
    EXPECT_EQ(modeOf(directory), 0700u);
    EXPECT_FALSE(created.hasRecoveryRecord());
}

// The backend makes the directory and its parent but nothing above them. The missing level must
// surface as the system's own error, and must still be missing afterwards.
TEST_F(SystemBackendTest, MissingGrandparentIsAFileSystemError) {
    fs::path deep = temp.path() / "gone" / "orvanta" / "ClosedLid";
    try {
        SystemBackend(deep, me(), noCommand);
        FAIL() << "construction succeeded";
    } catch (const ClosedLidError&) {
        FAIL() << "reported as a closed-lid failure";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
    }
    EXPECT_FALSE(fs::exists(temp.path() / "gone"));
}

// `name` also becomes part of a folder name, so it must be unique and free of slashes. `expected`
// is a text as `outcome` returns it.
struct FolderCase {
    const char* name;
    std::function<void(const fs::path&)> make;
    const char* expected;
};

// Each shape is tried for the parent (with a sound directory below it where one fits) and
// for the directory (below a sound parent).
const std::vector<FolderCase> folderCases = {
    {"regular file", [](const fs::path& p) { writeFile(p, "", 0600); }, "unavailable"},
    {"symbolic link to a sound folder",
     [](const fs::path& p) {
         // The folder behind the link would pass on its own, which leaves the link as the reason
         // for the refusal.
         fs::path target = p.string() + ".real";
         makeDirectory(target, 0700);
         fs::create_directory_symlink(target, p);
     },
     "unavailable"},
    {"mode 0775", [](const fs::path& p) { makeDirectory(p, 0775); }, "unavailable"},
    {"mode 0757", [](const fs::path& p) { makeDirectory(p, 0757); }, "unavailable"},
    {"mode 0770", [](const fs::path& p) { makeDirectory(p, 0770); }, "unavailable"},
    {"mode 0755", [](const fs::path& p) { makeDirectory(p, 0755); }, "ok"},
    {"mode 0700", [](const fs::path& p) { makeDirectory(p, 0700); }, "ok"},
};

// The modes turn on the write bits for group and others, mask 022: 0775 and 0770 leave 020 and
// 0757 leaves 002, all refused, while 0755 leaves 0 and is accepted.
TEST_F(SystemBackendTest, ChecksTheParentFolder) {
    for (const auto& c : folderCases) {
        SCOPED_TRACE(c.name);
        fs::path root = temp.path() / ("parent " + std::string(c.name));
        makeDirectory(root, 0700);
        c.make(root / "orvanta");
        fs::path target = root / "orvanta" / "ClosedLid";
        // The link is not followed here, so nothing is made below it, and a regular file cannot
        // hold a directory anyway.
        if (fs::is_directory(fs::symlink_status(root / "orvanta"))) {
            makeDirectory(target, 0700);
        }
        EXPECT_EQ(outcome([&] { SystemBackend(target, me(), noCommand); }), c.expected);
    }
}

// Here `root` itself, with mode 0700, plays the part of the parent, so the shape under test is the
// only thing that can be refused.
TEST_F(SystemBackendTest, ChecksTheDirectory) {
    for (const auto& c : folderCases) {
        SCOPED_TRACE(c.name);
        fs::path root = temp.path() / ("directory " + std::string(c.name));
        makeDirectory(root, 0700);
        c.make(root / "ClosedLid");
        EXPECT_EQ(outcome([&] { SystemBackend(root / "ClosedLid", me(), noCommand); }), c.expected);
    }
}

TEST_F(SystemBackendTest, RefusesFoldersOfAnotherOwner) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "giving a folder to another user needs root";
    }
    // One round gives away the parent, the other the directory, to show that both owners are
    // checked.
    for (bool parentIsForeign : {true, false}) {
        SCOPED_TRACE(parentIsForeign ? "parent" : "directory");
        fs::path root = temp.path() / (parentIsForeign ? "p" : "d");
        makeDirectory(root, 0700);
        makeDirectory(root / "orvanta", 0755);
        makeDirectory(root / "orvanta" / "ClosedLid", 0700);
        fs::path foreign = parentIsForeign ? root / "orvanta" : root / "orvanta" / "ClosedLid";
        ASSERT_EQ(lchown(foreign.c_str(), 4321, 4321), 0);
        EXPECT_EQ(outcome([&] { SystemBackend(root / "orvanta" / "ClosedLid", 0, noCommand); }),
                  "unavailable");
        // The same folders are sound for the user who owns them all.
        if (!parentIsForeign) {
            // The directory already belongs to 4321 in this round; with the parent handed over
            // too, both match the expected owner.
            ASSERT_EQ(lchown((root / "orvanta").c_str(), 4321, 4321), 0);
            EXPECT_EQ(
                outcome([&] { SystemBackend(root / "orvanta" / "ClosedLid", 4321, noCommand); }),
                "ok");
        }
    }
}

TEST_F(SystemBackendTest, ConstructionRunsNoCommandAndIgnoresTheRecord) {
    makeFolders();
    // A folder at this path makes `hasRecoveryRecord()` fail, so a construction that succeeds
    // cannot have looked at the record.
    ASSERT_EQ(mkdir(record.c_str(), 0700), 0);
    RecordingRunner runner;
    SystemBackend constructed(directory, me(), runner.runner());
    EXPECT_TRUE(runner.calls.empty());
}

// Each query runs the command again instead of remembering the last result, as the two "-g" calls
// with their different answers show.
TEST_F(SystemBackendTest, SleepQueriesAndSwitchesSendExactlyTheseArguments) {
    makeFolders();
    RecordingRunner runner;
    SystemBackend system(directory, me(), runner.runner());

    runner.answer = listingOff;
    EXPECT_TRUE(system.sleepDisabled());
    runner.answer = listingOn;
    EXPECT_FALSE(system.sleepDisabled());
    // The output of a switch is not looked at, whatever it holds.
    runner.answer = "anything at all";
    system.setSleepDisabled(true);
    system.setSleepDisabled(false);

    using Arguments = std::vector<std::string>;
    EXPECT_EQ(runner.calls,
              (std::vector<Arguments>{
                  {"-g"}, {"-g"}, {"-a", "disablesleep", "1"}, {"-a", "disablesleep", "0"}}));
}

TEST_F(SystemBackendTest, UntrustworthyListingOrFailingRunnerIsPassedUp) {
    makeFolders();
    RecordingRunner runner;
    // The right line without the section titles around it is not enough to be believed.
    runner.answer = " SleepDisabled\t\t1\n";
    SystemBackend noTitles(directory, me(), runner.runner());
    EXPECT_EQ(outcome([&] { noTitles.sleepDisabled(); }), "unavailable");

    // The return type is spelled out because a body that only throws would be deduced as returning
    // void, which does not fit the runner's type.
    auto failing = [](const std::vector<std::string>&) -> std::string {
        throw std::system_error(std::make_error_code(std::errc::permission_denied));
    };
    SystemBackend broken(directory, me(), failing);
    EXPECT_THROW(broken.sleepDisabled(), std::system_error);
    EXPECT_THROW(broken.setSleepDisabled(true), std::system_error);
}

TEST_F(SystemBackendTest, SavedRecordIsExactPrivateAndRecognised) {
    makeFolders();
    SystemBackend system = backend();
    // This umask would turn a plain 0600 into 0400, so the mode checked below has to be set
    // regardless of it.
    mode_t previous = umask(0277);
    system.saveRecoveryRecord();
    umask(previous);

    EXPECT_EQ(readFile(record), recordText);
    EXPECT_EQ(modeOf(record), 0600u);
    EXPECT_TRUE(system.hasRecoveryRecord());
    // Nothing but the record is left in the folder.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) {
        names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"restore-sleep"});

    system.clearRecoveryRecord();
    // Asks about the path itself, so even a link left there that points nowhere would count as
    // something remaining.
    EXPECT_FALSE(fs::exists(fs::symlink_status(record)));
    EXPECT_FALSE(system.hasRecoveryRecord());
}

TEST_F(SystemBackendTest, SaveReplacesWhatIsThereAndALeftoverAuxiliaryFile) {
    makeFolders();
    // The old text is longer than a record, so writing over it without cutting it off would leave
    // a tail, and its mode 0644 would show if it were kept.
    writeFile(record, "stale and longer than a record\n", 0644);
    writeFile(directory / ".restore-sleep.new", "half", 0644);
    SystemBackend system = backend();
    system.saveRecoveryRecord();
    EXPECT_EQ(readFile(record), recordText);
    EXPECT_EQ(modeOf(record), 0600u);
    EXPECT_FALSE(fs::exists(directory / ".restore-sleep.new"));
    EXPECT_TRUE(system.hasRecoveryRecord());
}

TEST_F(SystemBackendTest, SaveThatCannotTakeThePathIsAFileSystemErrorAndLeavesNothingBehind) {
    makeFolders();
    // A file cannot be renamed over a folder, which is the error expected below. The file inside
    // shows that the folder was not emptied to make room.
    makeDirectory(record, 0700);
    writeFile(record / "inside", "keep", 0600);
    SystemBackend system = backend();
    try {
        system.saveRecoveryRecord();
        FAIL() << "saving succeeded";
    } catch (const ClosedLidError&) {
        FAIL() << "reported as a closed-lid failure";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), std::errc::is_a_directory);
    }
    EXPECT_EQ(readFile(record / "inside"), "keep");
    // The auxiliary file must be gone after the failure too, not just after a save that worked.
    EXPECT_FALSE(fs::exists(fs::symlink_status(directory / ".restore-sleep.new")));
}

// No bit for group or others is allowed on a record, not even reading: 0640 leaves 040, 0604
// leaves 004 and 0601 leaves 001. The fifo matters for another reason as well: an ordinary open
// for reading would wait for a writer and hang.
TEST_F(SystemBackendTest, UntrustedRecordsAreUnavailable) {
    struct RecordCase {
        const char* name;
        std::function<void(const fs::path&)> make;
    };
    const std::vector<RecordCase> cases = {
        {"mode 0640", [](const fs::path& p) { writeFile(p, recordText, 0640); }},
        {"mode 0604", [](const fs::path& p) { writeFile(p, recordText, 0604); }},
        {"mode 0601", [](const fs::path& p) { writeFile(p, recordText, 0601); }},
        {"one extra byte", [](const fs::path& p) { writeFile(p, recordText + "x", 0600); }},
        {"one byte short", [](const fs::path& p) { writeFile(p, recordText.substr(1), 0600); }},
        {"same length, other bytes",
         [](const fs::path& p) { writeFile(p, "orvanta-restore-sleep-v2\n", 0600); }},
        {"empty", [](const fs::path& p) { writeFile(p, "", 0600); }},
        {"a directory", [](const fs::path& p) { makeDirectory(p, 0700); }},
        {"a link to a valid record",
         [](const fs::path& p) {
             // The link's target lies outside the record's folder and is a valid record, so only
             // the link can be at fault.
             fs::path real = p.parent_path().parent_path() / "elsewhere";
             writeFile(real, recordText, 0600);
             fs::create_symlink(real, p);
         }},
        {"a fifo", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }},
    };
    makeFolders();
    SystemBackend system = backend();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.make(record);
        EXPECT_EQ(outcome([&] { system.hasRecoveryRecord(); }), "unavailable");
        // Clears the path for the next shape. A link is removed without its target, an empty
        // folder goes as well, and removing a missing "elsewhere" is no error.
        fs::remove(record);
        fs::remove(parent / "elsewhere");
    }
}

/// Replaces the record in the moment between its examination and its opening.
class SwappingBackend : public SystemBackend {
public:
    using SystemBackend::SystemBackend;
    std::function<void()> swap;

protected:
    void recordExamined() override {
        // Calling an empty function would throw, so without a swap the hook does nothing.
        if (swap) {
            swap();
        }
    }
};

TEST_F(SystemBackendTest, RecordReplacedAfterItsExaminationIsUnavailable) {
    makeFolders();
    writeFile(record, recordText, 0600);
    SwappingBackend system(directory, me(), noCommand);
    // The stand-in passes every check by itself: only its being another file gives it away.
    system.swap = [&] {
        // Written while the record still exists, so the two cannot share an inode number. The
        // rename then puts it in place in one step.
        fs::path other = directory / "other";
        writeFile(other, recordText, 0600);
        fs::rename(other, record);
    };
    EXPECT_EQ(outcome([&] { system.hasRecoveryRecord(); }), "unavailable");
    // Without the swap the same replaced file is accepted, which proves that its content, mode and
    // owner were not the reason.
    system.swap = nullptr;
    EXPECT_TRUE(system.hasRecoveryRecord());
}

// An empty folder in the way is cleared without a word in the log, in contrast to one with
// contents.
TEST_F(SystemBackendTest, SaveRemovesAnEmptyFolderAtTheAuxiliaryPath) {
    makeFolders();
    makeDirectory(directory / ".restore-sleep.new", 0700);
    std::vector<std::string> logged;
    SystemBackend system(directory, me(), noCommand,
                         [&](std::string_view text) { logged.emplace_back(text); });
    system.saveRecoveryRecord();
    EXPECT_TRUE(system.hasRecoveryRecord());
    EXPECT_FALSE(fs::exists(directory / ".restore-sleep.new"));
    EXPECT_EQ(logged, std::vector<std::string>{});
}

TEST_F(SystemBackendTest, FolderWithContentsAtTheAuxiliaryPathIsKeptAndLoggedOnce) {
    makeFolders();
    makeDirectory(directory / ".restore-sleep.new", 0700);
    writeFile(directory / ".restore-sleep.new" / "inside", "keep", 0600);
    std::vector<std::string> logged;
    SystemBackend system(directory, me(), noCommand,
                         [&](std::string_view text) { logged.emplace_back(text); });
    // Both attempts use the same backend: the error is thrown each time, but the message is logged
    // for the first alone.
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        try {
            system.saveRecoveryRecord();
            ADD_FAILURE() << "saving succeeded";
        } catch (const std::system_error& error) {
            EXPECT_EQ(error.code(), std::errc::directory_not_empty);
        }
    }
    EXPECT_EQ(readFile(directory / ".restore-sleep.new" / "inside"), "keep");
    EXPECT_FALSE(fs::exists(fs::symlink_status(record)));
    EXPECT_EQ(logged, std::vector<std::string>{
                          "Orvanta closed-lid recovery record cannot be saved: a folder that is "
                          "not empty is in the way of .restore-sleep.new."});
}

TEST_F(SystemBackendTest, SaveChecksTheFoldersAgainAndMakesAVanishedOne) {
    makeFolders();
    SystemBackend system = backend();
    // The folder disappears after the constructor has checked it, so saving has to check and
    // create it once more.
    fs::remove_all(directory);
    system.saveRecoveryRecord();
    EXPECT_EQ(modeOf(directory), 0700u);
    EXPECT_TRUE(system.hasRecoveryRecord());

    // A folder put in its place that others may write to is not trusted with the record.
    fs::remove_all(directory);
    makeDirectory(directory, 0777);
    EXPECT_EQ(outcome([&] { system.saveRecoveryRecord(); }), "unavailable");
    EXPECT_FALSE(fs::exists(fs::symlink_status(record)));
}

TEST_F(SystemBackendTest, RecordOfAnotherOwnerIsUnavailable) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "giving a file to another user needs root";
    }
    makeFolders();
    writeFile(record, recordText, 0600);
    ASSERT_EQ(lchown(record.c_str(), 4321, 4321), 0);
    SystemBackend system = backend();
    EXPECT_EQ(outcome([&] { system.hasRecoveryRecord(); }), "unavailable");
}

// Unlike a link to a valid record, which is an error, a link to nothing gives a plain no.
TEST_F(SystemBackendTest, DanglingLinkIsNoRecord) {
    makeFolders();
    fs::create_symlink(directory / "nowhere", record);
    EXPECT_FALSE(backend().hasRecoveryRecord());
}

// Clearing is not a silent no-op when there is nothing to clear; a caller that is unsure has to
// ask first or handle the error.
TEST_F(SystemBackendTest, ClearingAMissingRecordFails) {
    makeFolders();
    SystemBackend system = backend();
    try {
        system.clearRecoveryRecord();
        FAIL() << "clearing succeeded";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
    }
}

// Clearing must fail on a folder with contents instead of removing it recursively.
TEST_F(SystemBackendTest, ClearingNeverRemovesAFolderTree) {
    makeFolders();
    makeDirectory(record, 0700);
    writeFile(record / "inside", "keep", 0600);
    EXPECT_THROW(backend().clearRecoveryRecord(), std::system_error);
    EXPECT_EQ(readFile(record / "inside"), "keep");
}

} // namespace
} // namespace orvanta
