/*
 * Runs the reading, updating and locating of property list preferences against real files in a
 * temporary home folder. The fixture redirects HOME, so the path built by hand in the tests and
 * the one the store derives from the domain name must meet at the same file. Tests put content
 * there as raw bytes or through updatePreferencesFile, then read it back through a store or
 * directly with readPreferencesFile. A store answers from what its last synchronize loaded, so
 * that call has to come before copyValue for a change on disk to show.
 */
#include "PreferencesFile.h"

#include "PreferencesStore.h"
#include "TempDir.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace orvanta {
namespace {

constexpr const char* domain = "com.kestrova.orvanta";

/// Points $HOME at a private folder for one test and puts the old value back afterwards.
class PreferencesTest : public ::testing::Test {
protected:
    // savedHome_ stays empty when HOME was not set, which lets TearDown tell an unset variable
    // from one set to an empty string.
    void SetUp() override {
        if (const char* home = std::getenv("HOME")) {
            savedHome_ = home;
        }
        ::setenv("HOME", home_.path().c_str(), 1);
    }
    // The test framework calls this before it destroys the fixture, so HOME stops naming the
    // temporary folder before home_ goes away.
    void TearDown() override {
        if (savedHome_) {
            ::setenv("HOME", savedHome_->c_str(), 1);
        } else {
            ::unsetenv("HOME");
        }
    }

    // Spells the path out rather than asking userPreferencesFile for it, so a store that looked in
    // another place would fail the tests.
    std::filesystem::path file() const {
        return home_.path() / "Library" / "Preferences" / (std::string(domain) + ".plist");
    }
    // An output stream creates no folders, so they are made first. The stream is a temporary that
    // closes at the end of its statement, so the bytes are on disk before a reader opens the file.
    // Earlier contents are replaced.
    void writeRaw(const std::string& bytes) const {
        std::filesystem::create_directories(file().parent_path());
        std::ofstream(file(), std::ios::binary) << bytes;
    }
    // Synchronizes on each call and so sees the file as it is now. A test that wants the values
    // loaded earlier calls copyValue directly.
    static std::optional<PreferenceValue> lookUp(PreferencesStore& store, const char* key) {
        store.synchronize(domain);
        return store.copyValue(key, domain);
    }

    test::TempDir home_;
    std::optional<std::string> savedHome_;
};

// asData and asString hold the same seven bytes, once as base64 and once as plain text, so only
// the reported type tells them apart. asNumber is neither data nor a string.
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

    // A value of another kind is still found, with type other and no bytes, unlike a missing key,
    // which gives no value at all.
    const auto number = lookUp(*store, "asNumber");
    ASSERT_TRUE(number);
    EXPECT_EQ(number->type, PreferenceValue::Type::other);
    EXPECT_EQ(number->bytes, "");

    EXPECT_FALSE(lookUp(*store, "missing"));
    EXPECT_FALSE(lookUp(*store, "asdata")) << "keys are matched exactly";
}

TEST_F(PreferencesTest, WrittenValuesReadBackInEitherFormat) {
    // The explicit length keeps the leading zero byte, where a plain C string would end. It also
    // counts the literal's terminating zero, so the value starts and ends with a zero byte. The
    // byte 0xff is not valid UTF-8, so the value cannot pass as text.
    const std::string binaryBytes("\x00\x01\xff{\"x\":\"\xc3\xa9\"}", 14);
    for (const auto format : {PropertyListFormat::binary, PropertyListFormat::xml}) {
        SCOPED_TRACE(format == PropertyListFormat::binary ? "binary" : "xml");
        // An update keeps the values already in a file, so the second format starts without one;
        // otherwise leftovers of the first could satisfy the checks.
        std::filesystem::remove_all(home_.path() / "Library");
        updatePreferencesFile(file(),
                              {{"blob", PreferenceValue{PreferenceValue::Type::data, binaryBytes}},
                               {"text", PreferenceValue{PreferenceValue::Type::string, "été"}}},
                              format);
        std::ifstream stream(file(), std::ios::binary);
        std::string head(8, '\0');
        stream.read(head.data(), 8);
        // Checks both directions: the binary format must open with this marker and the XML format
        // must not.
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

TEST_F(PreferencesTest, MissingOrUnusableFilesHoldNoValues) {
    // Contents of nullopt means that no file is made, while an empty string makes a file of zero
    // length. The truncated XML ends just after the asData key and before its value, and the array
    // holds the data with no key to find it by.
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
        std::filesystem::remove_all(home_.path() / "Library");
        if (testCase.contents) {
            writeRaw(*testCase.contents);
        }
        auto store = userPreferencesStore();
        EXPECT_FALSE(lookUp(*store, "asData"));
        // The direct reader has to agree with the store: an unusable file is an empty map, not an
        // exception.
        EXPECT_TRUE(readPreferencesFile(file()).empty());
    }
}

TEST_F(PreferencesTest, UnreadableFileHoldsNoValues) {
    writeRaw(xmlDocument);
    ::chmod(file().c_str(), 0);
    // Mode 0 does not stop a privileged process, so the test tries to open the file instead of
    // assuming that it cannot.
    if (std::ifstream(file())) {
        GTEST_SKIP() << "running with the right to read any file (root)";
    }
    auto store = userPreferencesStore();
    EXPECT_FALSE(lookUp(*store, "asData"));
}

TEST_F(PreferencesTest, ValuesChangeOnlyAtSynchronize) {
    auto store = userPreferencesStore();
    // This lookup synchronizes while there is no file, so the store has loaded the absence of the
    // key, and the next copyValue must still report it.
    EXPECT_FALSE(lookUp(*store, "k"));
    updatePreferencesFile(file(), {{"k", PreferenceValue{PreferenceValue::Type::data, "one"}}});
    EXPECT_FALSE(store->copyValue("k", domain)) << "not yet synchronized";
    EXPECT_EQ(lookUp(*store, "k")->bytes, "one");
    updatePreferencesFile(file(), {{"k", PreferenceValue{PreferenceValue::Type::data, "two"}}});
    EXPECT_EQ(store->copyValue("k", domain)->bytes, "one");
    EXPECT_EQ(lookUp(*store, "k")->bytes, "two");
}

TEST_F(PreferencesTest, UpdateReplacesTheFileAtomicallyAndKeepsOtherValues) {
    writeRaw(xmlDocument);
    struct stat before {};
    ASSERT_EQ(::stat(file().c_str(), &before), 0);
    // A reader that opened the old file keeps reading the whole old document.
    std::ifstream oldReader(file(), std::ios::binary);

    // A value replaces or adds its key and nullopt removes it; removing a key that is not there is
    // no error. Of the three stored keys, asString goes, which leaves two.
    updatePreferencesFile(file(), {{"asData", PreferenceValue{PreferenceValue::Type::data, "new"}},
                                   {"asString", std::nullopt},
                                   {"neverThere", std::nullopt}});

    struct stat after {};
    ASSERT_EQ(::stat(file().c_str(), &after), 0);
    // oldReader still holds the old file open, so its inode number cannot be reused for the new
    // one and the comparison means something.
    EXPECT_NE(before.st_ino, after.st_ino) << "the file is replaced, not rewritten in place";
    EXPECT_EQ(after.st_mode & 0777, 0600u);
    // The extra parentheses keep this from being parsed as a function declaration. The stream is
    // first read here, after the update, so the bytes come from the replaced file.
    const std::string old((std::istreambuf_iterator<char>(oldReader)),
                          std::istreambuf_iterator<char>());
    EXPECT_EQ(old, xmlDocument);

    const auto values = readPreferencesFile(file());
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values.at("asData").bytes, "new");
    EXPECT_EQ(values.at("asData").type, PreferenceValue::Type::data);
    EXPECT_EQ(values.at("asNumber").type, PreferenceValue::Type::other)
        << "a value the writer does not know survives";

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
    EXPECT_EQ(folder.st_mode & 0777, 0700u);

    writeRaw("not a property list");
    // Content that cannot be parsed counts as no values, so the update starts from nothing and b
    // is the only key afterwards.
    updatePreferencesFile(file(), {{"b", PreferenceValue{PreferenceValue::Type::data, "2"}}});
    const auto values = readPreferencesFile(file());
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values.at("b").bytes, "2");
}

// Both refusals must come before anything is written, which the missing file at the end shows. The
// key is built with a length of 3 to keep the zero byte inside it.
TEST_F(PreferencesTest, RefusesValuesItCannotStore) {
    EXPECT_THROW(updatePreferencesFile(file(), {{"a", PreferenceValue{}}}), std::invalid_argument);
    EXPECT_THROW(
        updatePreferencesFile(
            file(), {{std::string("a\0b", 3), PreferenceValue{PreferenceValue::Type::data, ""}}}),
        std::invalid_argument);
    EXPECT_FALSE(std::filesystem::exists(file()));
}

// For the same bad name the path function throws, while the store lets no exception out and simply
// has no value. A name such as ../evil would otherwise lead out of the Preferences folder.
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
    // The folder is copied into a path at once, because later password database calls may
    // overwrite the entry. The name x.y becomes x.y.plist: the suffix is appended and does not
    // replace what follows the dot.
    const std::filesystem::path expected =
        std::filesystem::path(entry->pw_dir) / "Library" / "Preferences" / "x.y.plist";
    ::setenv("HOME", "", 1);
    EXPECT_EQ(userPreferencesFile("x.y"), expected);
    ::unsetenv("HOME");
    EXPECT_EQ(userPreferencesFile("x.y"), expected);
}

} // namespace
} // namespace orvanta
