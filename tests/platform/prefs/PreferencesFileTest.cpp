/*
 * Tests the reading and updating of property list files and the preferences store that loads them
 * by domain. The fixture points HOME at a private folder, so the paths derived from it never reach
 * the real preferences. Tests either write raw bytes or go through updatePreferencesFile, then
 * read back with readPreferencesFile or with a store, which shows new contents only after
 * synchronize. Helpers build property lists by hand, byte by byte, because the damaged and
 * oversized ones could not come from a proper writer.
 */
#include "platform/prefs/PreferencesFile.h"

#include "platform/prefs/PreferencesStore.h"
#include "tests/support/FileText.h"
#include "tests/support/TempDir.h"

#include <cstdlib>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace orvanta {
namespace {

// Also the file's name: file() below adds ".plist" to it.
constexpr const char* domain = "com.kestrova.orvanta";

/// Points $HOME at a private folder for one test and puts the old value back afterwards.
class PreferencesTest : public ::testing::Test {
protected:
    // The old value is copied into a string before setenv runs, since the pointer from getenv may
    // not survive the change.
    void SetUp() override {
        if (const char* home = std::getenv("HOME")) {
            savedHome = home;
        }
        ::setenv("HOME", privateHome.path().c_str(), 1);
    }
    // Also runs after a failed assertion. An unset HOME is restored as unset, not as an empty
    // string, which is why the saved value is optional.
    void TearDown() override {
        if (savedHome) {
            ::setenv("HOME", savedHome->c_str(), 1);
        } else {
            ::unsetenv("HOME");
        }
    }

    // Builds the path independently of userPreferencesFile, so a store that looks elsewhere finds
    // nothing and fails the tests.
    std::filesystem::path file() const {
        return privateHome.path() / "Library" / "Preferences" / (std::string(domain) + ".plist");
    }
    // Truncates whatever is there and writes the string by its length, so NUL bytes inside `bytes`
    // reach the file.
    void writeRaw(const std::string& bytes) const {
        std::filesystem::create_directories(file().parent_path());
        std::ofstream(file(), std::ios::binary) << bytes;
    }
    // Synchronizes first because copyValue answers from what was last loaded. Tests about that
    // very difference call copyValue directly.
    static std::optional<PreferenceValue> lookUp(PreferencesStore& store, const char* key) {
        store.synchronize(domain);
        return store.copyValue(key, domain);
    }

    // Outlives TearDown, so HOME no longer points here when this member is destroyed.
    test::TempDir privateHome;
    std::optional<std::string> savedHome;
};

// The data and the string hold the same seven characters once the base64 is decoded. Only the
// stored type tells them apart.
const std::string xmlDocument = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
    <key>asData</key>
    <data>eyJhIjoxfQ==</data>
    <key>asString</key>
    <string>{"a":1}</string>
    <key>asNumber</key>
    <integer>7</integer>
</dict>
</plist>
)";

// Text and data must keep their types, since their bytes are equal here. A value of another type
// is reported as present but without bytes, which differs from a missing key.
TEST_F(PreferencesTest, ReadsTheStoredTypeOfEachValueFromXml) {
    writeRaw(xmlDocument);
    auto store = userPreferencesStore();

    const auto data = lookUp(*store, "asData");
    ASSERT_TRUE(data);
    EXPECT_EQ(data->type, PreferenceValue::Type::data);
    EXPECT_EQ(data->bytes, R"({"a":1})");

    const auto text = lookUp(*store, "asString");
    ASSERT_TRUE(text);
    EXPECT_EQ(text->type, PreferenceValue::Type::string);
    EXPECT_EQ(text->bytes, R"({"a":1})");

    const auto number = lookUp(*store, "asNumber");
    ASSERT_TRUE(number);
    EXPECT_EQ(number->type, PreferenceValue::Type::other);
    EXPECT_EQ(number->bytes, "");

    EXPECT_FALSE(lookUp(*store, "missing"));
    EXPECT_FALSE(lookUp(*store, "asdata")) << "keys are matched exactly";
}

TEST_F(PreferencesTest, WrittenValuesReadBackInEitherFormat) {
    // The length is explicit because the first byte is NUL. It counts the 13 bytes written out
    // plus the literal's closing NUL, so the value both starts and ends with one.
    const std::string binaryBytes("\x00\x01\xff{\"x\":\"\xc3\xa9\"}", 14);
    for (const auto format : {PropertyListFormat::binary, PropertyListFormat::xml}) {
        SCOPED_TRACE(format == PropertyListFormat::binary ? "binary" : "xml");
        // Without this the second pass would update the file of the first instead of creating one
        // in the new format.
        std::filesystem::remove_all(privateHome.path() / "Library");
        updatePreferencesFile(file(),
                              {{"blob", PreferenceValue{PreferenceValue::Type::data, binaryBytes}},
                               {"text", PreferenceValue{PreferenceValue::Type::string, "été"}}},
                              format);
        std::ifstream stream(file(), std::ios::binary);
        std::string head(8, '\0');
        stream.read(head.data(), 8);
        // Compares two truths, so the same line demands the header for the binary format and its
        // absence for XML.
        EXPECT_EQ(head.starts_with("bplist00"), format == PropertyListFormat::binary);

        auto store = userPreferencesStore();
        const auto blob = lookUp(*store, "blob");
        ASSERT_TRUE(blob);
        EXPECT_EQ(blob->type, PreferenceValue::Type::data);
        EXPECT_EQ(blob->bytes, binaryBytes);
        const auto text = lookUp(*store, "text");
        ASSERT_TRUE(text);
        EXPECT_EQ(text->type, PreferenceValue::Type::string);
        EXPECT_EQ(text->bytes, "été");
    }
}

// Whatever is wrong with the file, the reader gives an empty result and does not throw. An array
// at the top is a valid property list, but it has no keys to look up.
TEST_F(PreferencesTest, MissingOrUnusableFilesHoldNoValues) {
    const struct {
        const char* what;
        std::optional<std::string> contents;
    } cases[] = {
        {"no file", std::nullopt},
        {"empty file", std::string()},
        {"garbage", std::string("\x01\x02garbage\xff not a property list")},
        {"truncated binary", std::string("bplist00\xd1\x01\x02", 11)},
        {"truncated xml", xmlDocument.substr(0, 200)},
        {"array at the top", std::string(R"(<?xml version="1.0"?><plist version="1.0"><array>)"
                                         R"(<data>eyJhIjoxfQ==</data></array></plist>)")},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.what);
        // Also clears the way for the case without contents, which needs the file to be absent and
        // not merely empty.
        std::filesystem::remove_all(privateHome.path() / "Library");
        if (testCase.contents) {
            writeRaw(*testCase.contents);
        }
        auto store = userPreferencesStore();
        EXPECT_FALSE(lookUp(*store, "asData"));
        EXPECT_TRUE(readPreferencesFile(file()).empty());
    }
}

/// A binary property list of the given objects (offsets of 4 bytes, references of 4 bytes).
std::string binaryPropertyList(const std::vector<std::string>& objects, std::uint64_t root) {
    // Writes the highest byte first. With width 4, the value 300 becomes the bytes 0, 0, 1, 44.
    const auto bigEndian = [](std::uint64_t value, int width) {
        std::string bytes;
        for (int shift = (width - 1) * 8; shift >= 0; shift -= 8) {
            bytes += static_cast<char>((value >> shift) & 0xff);
        }
        return bytes;
    };
    std::string list = "bplist00";
    std::vector<std::uint64_t> offsets;
    for (const auto& object : objects) {
        // Offsets count from the start of the file, header included, so the first object lies at
        // 8.
        offsets.push_back(list.size());
        list += object;
    }
    // Must be taken before the offsets are appended, since the trailer has to say where the table
    // begins.
    const std::uint64_t table = list.size();
    for (const auto offset : offsets) {
        list += bigEndian(offset, 4);
    }
    // The trailer is 32 bytes: six zeros, the two widths, then three numbers of 8 bytes. The zeros
    // come from a counted string because a literal would end at its first NUL.
    list += std::string(6, '\0') + "\x04\x04" + bigEndian(objects.size(), 8) + bigEndian(root, 8) +
            bigEndian(table, 8);
    return list;
}

/// {"asData": <data "x">} where the value is reached through `levels` arrays that each refer
/// to the level below `width` times (1: a chain, 2: a list that doubles at every level).
std::string nestedBinaryList(int levels, int width) {
    // Four bytes, highest first, to match the reference width that binaryPropertyList puts in the
    // trailer.
    const auto reference = [](std::uint64_t index) {
        std::string bytes;
        for (int shift = 24; shift >= 0; shift -= 8) {
            bytes += static_cast<char>((index >> shift) & 0xff);
        }
        return bytes;
    };
    // The value is object 0, so the array of level n becomes object n and the level below it is
    // simply n - 1.
    std::vector<std::string> objects = {"\x41x"};
    for (int level = 1; level <= levels; ++level) {
        // The low half of the marker byte holds the element count, so `width` must stay below 15,
        // the value that announces a separate length.
        std::string array(1, static_cast<char>(0xa0 | width));
        for (int copy = 0; copy < width; ++copy) {
            array += reference(static_cast<std::uint64_t>(level - 1));
        }
        objects.push_back(array);
    }
    // The literal is split because the "a" is a hexadecimal digit and would otherwise be taken
    // into the escape before it.
    objects.push_back("\x56"
                      "asData");
    // Key first, then value. For 10 levels the value is object 0, the arrays are 1 to 10 and the
    // key is 11, so this dictionary refers to 11 and 10 and becomes object 12 itself, the root.
    objects.push_back("\xd1" + reference(objects.size() - 1) + reference(objects.size() - 2));
    return binaryPropertyList(objects, objects.size() - 1);
}

// The XML counterpart of the chain: one data value inside `levels` arrays under the key asData.
// The text grows only linearly, but the parser has to go down once per level.
std::string nestedXmlList(int levels) {
    std::string open, close;
    for (int level = 0; level < levels; ++level) {
        open += "<array>";
        close += "</array>";
    }
    return R"(<?xml version="1.0"?><plist version="1.0"><dict><key>asData</key>)" + open +
           "<data>eA==</data>" + close + "</dict></plist>";
}

TEST_F(PreferencesTest, ListsThatWouldBreakTheParserHoldNoValues) {
    // The parser recurses per level, copies a binary object once per reference and asserts on
    // a NUL in a key: without the checks these files crash the reader or make it take
    // gigabytes.
    using Type = PreferenceValue::Type;
    // One entry whose key is object 0 and whose value is object 1, in 4-byte references. The lists
    // below therefore put key and value first and this dictionary third, as root 2.
    const std::string dictionary("\xd1\0\0\0\0\0\0\0\x01", 9);
    // A vector, not a built-in array: g++ 12 at -O2 filled in one element of such an array of
    // aggregates wrongly (its expected text came out as another element's).
    struct Case {
        const char* what;
        std::string contents;
        // Empty means the whole file is refused. A value of type `other` means the file was
        // accepted and asData is an array, which shows that the limits leave moderate nesting
        // alone.
        std::optional<PreferenceValue> asData;
    };
    // Doubling over 10 levels unfolds to 1,024 copies of the value and is accepted; over 26 levels
    // it would be 67,108,864 from a file of a few hundred bytes. File size alone can therefore not
    // serve as the check. In the self-referring list, array 1 holds the dictionary 2, which holds
    // array 1 again.
    const std::vector<Case> cases = {
        {"xml nested 200 levels", nestedXmlList(200), PreferenceValue{Type::other, ""}},
        {"xml nested 200000 levels", nestedXmlList(200000), std::nullopt},
        {"binary chain of 200 levels", nestedBinaryList(200, 1), PreferenceValue{Type::other, ""}},
        {"binary chain of 200000 levels", nestedBinaryList(200000, 1), std::nullopt},
        {"binary doubling over 10 levels", nestedBinaryList(10, 2),
         PreferenceValue{Type::other, ""}},
        {"binary doubling over 26 levels", nestedBinaryList(26, 2), std::nullopt},
        {"binary referring to itself",
         binaryPropertyList({"\x56"
                             "asData",
                             std::string("\xa1\0\0\0\x02", 5), dictionary},
                            2),
         std::nullopt},
        {"binary reference past the objects",
         binaryPropertyList({"\x56"
                             "asData",
                             std::string("\xa1\0\0\0\x09", 5), dictionary},
                            2),
         std::nullopt},
        {"binary key holding NUL",
         binaryPropertyList({std::string("\x56"
                                         "as\0ata",
                                         7),
                             "\x51x", dictionary},
                            2),
         std::nullopt},
        {"binary UTF-16 key holding NUL",
         binaryPropertyList({std::string("\x62\0a\0\0", 5), "\x51x", dictionary}, 2), std::nullopt},
        {"binary key that is no string", binaryPropertyList({"\x10\x07", "\x51x", dictionary}, 2),
         std::nullopt},
        {"binary string value holding NUL",
         binaryPropertyList({"\x56"
                             "asData",
                             std::string("\x53"
                                         "a\0b",
                                         4),
                             dictionary},
                            2),
         // The library keeps such a text up to its NUL.
         PreferenceValue{Type::string, "a"}},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.what);
        writeRaw(testCase.contents);
        const auto values = readPreferencesFile(file());
        EXPECT_EQ(values.size(), testCase.asData ? 1u : 0u);
        // The check for the key keeps at() from throwing when the expectation above has already
        // failed.
        if (testCase.asData && values.contains("asData")) {
            EXPECT_EQ(values.at("asData").type, testCase.asData->type);
            EXPECT_EQ(values.at("asData").bytes, testCase.asData->bytes);
        }
    }
}

// What counts is the file at the end of a link, not the link itself: one to a regular file is
// read, one to a FIFO or device is not. Reading /dev/zero would never reach an end.
TEST_F(PreferencesTest, OnlyRegularFilesAreRead) {
    std::filesystem::create_directories(file().parent_path());
    const std::filesystem::path elsewhere = privateHome.path() / "elsewhere.plist";
    std::ofstream(elsewhere, std::ios::binary) << xmlDocument;
    const struct {
        const char* what;
        std::function<void()> make;
        bool readable;
    } cases[] = {
        {"a link to a regular file", [&] { std::filesystem::create_symlink(elsewhere, file()); },
         true},
        // Opening a FIFO for reading would wait for a writer that never comes.
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0); }, false},
        {"a link to a FIFO",
         [&] {
             // Lies outside the preferences folder, so file() itself is a link and only its target
             // is a FIFO.
             const auto fifo = privateHome.path() / "fifo";
             ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
             std::filesystem::create_symlink(fifo, file());
         },
         false},
        {"a link to a device", [&] { std::filesystem::create_symlink("/dev/zero", file()); },
         false},
        {"a folder", [&] { std::filesystem::create_directory(file()); }, false},
        {"a dangling link", [&] { std::filesystem::create_symlink("/no/such/file", file()); },
         false},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.what);
        // Removes a link without touching its target, so elsewhere.plist survives for the later
        // cases. remove_all also copes with the folder case and with a missing file.
        std::filesystem::remove_all(file());
        std::filesystem::remove_all(privateHome.path() / "fifo");
        testCase.make();
        auto store = userPreferencesStore();
        EXPECT_EQ(lookUp(*store, "asData").has_value(), testCase.readable);
    }
}

// The update reads through the link to keep the old values, but writes a new regular file in the
// link's place. The linked document must stay byte for byte the same.
TEST_F(PreferencesTest, UpdateReplacesALinkInsteadOfWritingThroughIt) {
    std::filesystem::create_directories(file().parent_path());
    const std::filesystem::path elsewhere = privateHome.path() / "elsewhere.plist";
    std::ofstream(elsewhere, std::ios::binary) << xmlDocument;
    std::filesystem::create_symlink(elsewhere, file());

    // Changes one of the three keys, so the checks below can tell merged values from overwritten
    // ones.
    updatePreferencesFile(file(),
                          {{"asData", PreferenceValue{PreferenceValue::Type::data, "new"}}});

    EXPECT_FALSE(std::filesystem::is_symlink(file()));
    std::ifstream target(elsewhere, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(target), {}), xmlDocument);
    const auto values = readPreferencesFile(file());
    EXPECT_EQ(values.at("asData").bytes, "new");
    EXPECT_EQ(values.at("asString").bytes, R"({"a":1})") << "the linked file's values are kept";
}

TEST_F(PreferencesTest, UnreadableFileHoldsNoValues) {
    writeRaw(xmlDocument);
    ::chmod(file().c_str(), 0);
    // Mode 0 does not stop a privileged user, so the test tries to open the file instead of asking
    // for the user id.
    if (std::ifstream(file())) {
        GTEST_SKIP() << "running with the right to read any file (root)";
    }
    auto store = userPreferencesStore();
    EXPECT_FALSE(lookUp(*store, "asData"));
}

// The store is a cache per domain. A change on disk, whether a first file or a new value, stays
// invisible until the next synchronize.
TEST_F(PreferencesTest, ValuesChangeOnlyAtSynchronize) {
    auto store = userPreferencesStore();
    // Loads the state in which no file exists, so the next direct copyValue still has to answer
    // from that.
    EXPECT_FALSE(lookUp(*store, "k"));
    updatePreferencesFile(file(), {{"k", PreferenceValue{PreferenceValue::Type::data, "one"}}});
    EXPECT_FALSE(store->copyValue("k", domain)) << "not yet synchronized";
    EXPECT_EQ(lookUp(*store, "k")->bytes, "one");
    updatePreferencesFile(file(), {{"k", PreferenceValue{PreferenceValue::Type::data, "two"}}});
    // The file already says "two", but the store must keep giving the value it loaded last.
    EXPECT_EQ(store->copyValue("k", domain)->bytes, "one");
    EXPECT_EQ(lookUp(*store, "k")->bytes, "two");
}

// Follows one update closely: a new file takes the old one's place, values not named in the change
// carry over, and an empty optional removes its key.
TEST_F(PreferencesTest, UpdateReplacesTheFileAtomicallyAndKeepsOtherValues) {
    writeRaw(xmlDocument);
    struct stat before {};
    ASSERT_EQ(::stat(file().c_str(), &before), 0);
    // A reader that opened the old file keeps reading the whole old document.
    std::ifstream oldReader(file(), std::ios::binary);

    // Removing a key that is not there must pass silently, so a caller need not look first.
    updatePreferencesFile(file(), {{"asData", PreferenceValue{PreferenceValue::Type::data, "new"}},
                                   {"asString", std::nullopt},
                                   {"neverThere", std::nullopt}});

    struct stat after {};
    ASSERT_EQ(::stat(file().c_str(), &after), 0);
    // The comparison is reliable because oldReader still holds the old file open, so its inode
    // number cannot be given to the new one.
    EXPECT_NE(before.st_ino, after.st_ino) << "the file is replaced, not rewritten in place";
    EXPECT_EQ(after.st_mode & 0777, 0600u);
    const std::string old((std::istreambuf_iterator<char>(oldReader)),
                          std::istreambuf_iterator<char>());
    EXPECT_EQ(old, xmlDocument);

    const auto values = readPreferencesFile(file());
    // Of three keys, asString was removed and neverThere was never added, which leaves asData and
    // asNumber.
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values.at("asData").bytes, "new");
    EXPECT_EQ(values.at("asData").type, PreferenceValue::Type::data);
    EXPECT_EQ(values.at("asNumber").type, PreferenceValue::Type::other)
        << "a value the writer does not know survives";

    // Counts whatever lies in the folder, so a leftover is found under any name.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator(file().parent_path())) {
        ++entries;
    }
    EXPECT_EQ(entries, 1u) << "no temporary file is left behind";
}

TEST_F(PreferencesTest, UpdateCreatesMissingFoldersAndReplacesGarbage) {
    updatePreferencesFile(file(), {{"a", PreferenceValue{PreferenceValue::Type::string, "1"}}});
    struct stat folder {};
    ASSERT_EQ(::stat(file().parent_path().c_str(), &folder), 0);
    // The folder the update creates is open to its owner only.
    EXPECT_EQ(folder.st_mode & 0777, 0700u);

    // Overwrites the file that held "a", so the next update starts from garbage and only "b" may
    // be found afterwards.
    writeRaw("not a property list");
    updatePreferencesFile(file(), {{"b", PreferenceValue{PreferenceValue::Type::data, "2"}}});
    const auto values = readPreferencesFile(file());
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values.at("b").bytes, "2");
}

// Bad input has to be caught before anything touches the disk, which the last check shows. A key
// with a NUL must not be written because the reader refuses a whole file that holds one.
TEST_F(PreferencesTest, RefusesValuesItCannotStore) {
    EXPECT_THROW(updatePreferencesFile(file(), {{"a", PreferenceValue{}}}), std::invalid_argument);
    EXPECT_THROW(
        updatePreferencesFile(
            file(), {{std::string("a\0b", 3), PreferenceValue{PreferenceValue::Type::data, ""}}}),
        std::invalid_argument);
    EXPECT_FALSE(std::filesystem::exists(file()));
}

// The domain becomes part of a path, so a separator or a dot name could lead out of the
// preferences folder. userPreferencesFile throws for these, while the store accepts the calls and
// simply holds no value.
TEST_F(PreferencesTest, DomainMustBeAPlainFileName) {
    for (const char* bad : {"", ".", "..", "../evil", "a/b"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(userPreferencesFile(bad), std::invalid_argument);
        auto store = userPreferencesStore();
        store->synchronize(bad);
        EXPECT_FALSE(store->copyValue("k", bad));
    }
}

TEST_F(PreferencesTest, HomeComesFromThePasswordDatabaseWhenHomeIsUnsetOrEmpty) {
    const passwd* entry = ::getpwuid(::getuid());
    ASSERT_NE(entry, nullptr);
    // Copied into a path at once, because getpwuid returns storage that a later call may
    // overwrite, including one made by the code under test.
    const std::filesystem::path expected =
        std::filesystem::path(entry->pw_dir) / "Library" / "Preferences" / "x.y.plist";
    ::setenv("HOME", "", 1);
    // An empty HOME must count as unset. Used as it is, it would give a path relative to the
    // current folder.
    EXPECT_EQ(userPreferencesFile("x.y"), expected);
    ::unsetenv("HOME");
    EXPECT_EQ(userPreferencesFile("x.y"), expected);
}

/// The widths of offsets and of references that the trailer of a binary list gives.
std::pair<int, int> binaryWidths(const std::string& list) {
    // The trailer is the last 32 bytes, with the two widths at positions 6 and 7, just as
    // binaryPropertyList writes them. The list must be at least that long, or the subtraction
    // wraps around.
    const std::size_t trailer = list.size() - 32;
    return {static_cast<unsigned char>(list[trailer + 6]),
            static_cast<unsigned char>(list[trailer + 7])};
}

// Checks that the reader copes with the writer's 3-byte widths, and that the intended widths were
// really used, so a case cannot pass without testing its boundary.
TEST_F(PreferencesTest, EveryFileTheWriterMakesReadsBack) {
    // The writer takes the narrowest offsets and references that fit: 3 bytes each once the
    // file passes 64 KiB or the objects pass 65,536.
    using Type = PreferenceValue::Type;
    struct Case {
        const char* what;
        std::size_t keys;
        std::size_t valueSize;
        std::pair<int, int> widths;
    };
    // 60 KiB is 61,440 bytes, so offsets still fit in 2 bytes; 70 KiB is 71,680 and needs 3. One
    // key means few objects and 1-byte references, while 70,000 keys push the references to 3
    // bytes as well.
    const std::vector<Case> cases = {
        {"about 60 KiB", 1, 60 * 1024, {2, 1}},
        {"about 70 KiB", 1, 70 * 1024, {3, 1}},
        {"about 1 MiB", 1, 1024 * 1024, {3, 1}},
        {"70,000 keys", 70'000, 1, {3, 3}},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.what);
        std::filesystem::remove_all(privateHome.path() / "Library");
        PreferenceChanges changes;
        for (std::size_t key = 0; key < testCase.keys; ++key) {
            changes.emplace("k" + std::to_string(key),
                            PreferenceValue{Type::data, std::string(testCase.valueSize, 'x')});
        }
        EXPECT_FALSE(updatePreferencesFile(file(), changes).unreadableKeptAs);
        // The 32 NULs stand in for a file that could not be read. They give the widths 0 and 0, a
        // plain mismatch instead of an access outside the string.
        EXPECT_EQ(binaryWidths(test::fileText(file()).value_or(std::string(32, '\0'))),
                  testCase.widths);

        auto store = userPreferencesStore();
        // Looks up the key with the highest number. The temporary string behind c_str() lives
        // until the call has returned.
        const auto last = lookUp(*store, ("k" + std::to_string(testCase.keys - 1)).c_str());
        ASSERT_TRUE(last);
        EXPECT_EQ(last->bytes.size(), testCase.valueSize);
        // The next update starts from what is there, so nothing is set aside or lost.
        EXPECT_FALSE(updatePreferencesFile(file(), {{"other", PreferenceValue{Type::string, "y"}}})
                         .unreadableKeptAs);
        // Counts the old keys plus "other". A reader that refused the large file would leave just
        // the one new key.
        EXPECT_EQ(readPreferencesFile(file()).size(), testCase.keys + 1);
    }
}

// When an update finds contents it cannot use, it moves them to a neighbouring name and says so in
// its result, so that nothing of the user's is lost. The new file then holds the changes alone.
TEST_F(PreferencesTest, AFileThatCannotBeReadIsKeptAsideBeforeANewOneIsWritten) {
    using Type = PreferenceValue::Type;
    const PreferenceChanges change = {{"mine", PreferenceValue{Type::data, "new"}}};
    const auto kept = unreadablePreferencesCopy(file());
    EXPECT_EQ(kept.filename(), "com.kestrova.orvanta.plist.unreadable");
    struct Case {
        const char* what;
        std::string contents;
    };
    // The last case is well formed and refused only for what it would expand to, yet it must be
    // kept like the broken ones.
    const std::vector<Case> cases = {
        {"garbage", "\x01\x02garbage\xff not a property list"},
        {"truncated binary", std::string("bplist00\xd1\x01\x02", 11)},
        {"array at the top", R"(<?xml version="1.0"?><plist version="1.0"><array>)"
                             R"(<data>eyJhIjoxfQ==</data></array></plist>)"},
        {"expanding past the limit", nestedBinaryList(26, 2)},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.what);
        // Overwrites the good file left by the previous pass, while the kept copy stays. Each pass
        // thus also checks that an older copy is replaced.
        writeRaw(testCase.contents);
        const PreferencesUpdate update = updatePreferencesFile(file(), change);
        EXPECT_EQ(update.unreadableKeptAs, kept);
        EXPECT_EQ(test::fileText(kept), testCase.contents) << "one copy, the latest";
        const auto values = readPreferencesFile(file());
        ASSERT_EQ(values.size(), 1u);
        EXPECT_EQ(values.at("mine").bytes, "new");
    }

    // Nothing to keep: no file, or an empty one. The copy of earlier stays as it was.
    std::filesystem::remove(file());
    EXPECT_FALSE(updatePreferencesFile(file(), change).unreadableKeptAs);
    writeRaw("");
    EXPECT_FALSE(updatePreferencesFile(file(), change).unreadableKeptAs);
    // The last copy made in the loop must still be there: an update with nothing to keep may not
    // clear or replace it.
    EXPECT_EQ(test::fileText(kept), cases.back().contents);
}

// The contents cannot be copied without the right to read them, so the file itself has to be moved
// aside. That needs rights on the folder only.
TEST_F(PreferencesTest, AFileWithoutTheRightToReadItIsKeptAside) {
    writeRaw(xmlDocument);
    ::chmod(file().c_str(), 0);
    if (std::ifstream(file())) {
        GTEST_SKIP() << "running with the right to read any file (root)";
    }
    const auto update = updatePreferencesFile(
        file(), {{"mine", PreferenceValue{PreferenceValue::Type::data, "new"}}});
    // Fatal on purpose, because the lines below dereference the optional.
    ASSERT_EQ(update.unreadableKeptAs, unreadablePreferencesCopy(file()));
    ::chmod(update.unreadableKeptAs->c_str(), 0600);
    // Readable only after the chmod above, which touches the kept file and not the new one.
    EXPECT_EQ(test::fileText(*update.unreadableKeptAs), xmlDocument);
    // Only "mine" is there, as the three old values could not be read and merged.
    EXPECT_EQ(readPreferencesFile(file()).size(), 1u);
}

} // namespace
} // namespace orvanta
