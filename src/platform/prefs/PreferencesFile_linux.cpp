#include "PreferencesFile.h"
#include "PreferencesFileLimits.h"
#include "platform/base/DescriptorIo.h"
#include "platform/base/FileDescriptor.h"
#include "platform/files/AtomicReplace.h"
#include "platform/files/CreateFolders.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <plist/plist.h>
#include <pwd.h>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace orvanta {

namespace {

// Preferences documents are small; anything far larger is not one of ours and is not read.
constexpr std::uintmax_t maximumFileSize = 64u * 1024u * 1024u;

struct PlistDeleter {
    void operator()(plist_t node) const { plist_free(node); }
};
using PlistPointer = std::unique_ptr<void, PlistDeleter>;

struct FreeDeleter {
    void operator()(char* pointer) const { std::free(pointer); }
};

/// What was found at the path of a preferences file.
struct FileContents {
    enum class Kind { missing, bytes, unusable };
    Kind kind = Kind::missing;
    std::string bytes;
};

/// The whole file; missing when nothing is there, unusable when something is there that is not
/// a regular file of at most maximumFileSize bytes that can be read. Opened without blocking, so
/// that a FIFO put in its place cannot hold the reader up, and read with a bound, so that a
/// file that keeps growing cannot either.
FileContents fileContents(const std::filesystem::path& file) {
    const FileContents unusable{FileContents::Kind::unusable, {}};
    const int descriptor = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0) {
        const int error = errno;
        return error == ENOENT || error == ENOTDIR ? FileContents{} : unusable;
    }
    const FileDescriptor owned(descriptor);
    struct stat status {};
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode) ||
        static_cast<std::uintmax_t>(status.st_size) > maximumFileSize) {
        return unusable;
    }
    ReadResult read = readAll(descriptor, maximumFileSize);
    if (!read.complete()) {
        return unusable;
    }
    return {FileContents::Kind::bytes, std::move(read.bytes)};
}

/// The top-level dictionary of `file`, or none. `unreadable` tells whether something that
/// may hold data is there all the same (not for a missing or an empty file).
PlistPointer parsePropertyList(const std::filesystem::path& file, bool& unreadable) {
    const FileContents contents = fileContents(file);
    unreadable = contents.kind == FileContents::Kind::unusable;
    if (contents.kind != FileContents::Kind::bytes || contents.bytes.empty()) {
        return nullptr;
    }
    unreadable = true;
    const std::string& bytes = contents.bytes;
    if (!withinPreferencesFileLimits(bytes)) {
        return nullptr;
    }
    plist_t root = nullptr;
    plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
    PlistPointer owned(root);
    if (!owned || plist_get_node_type(root) != PLIST_DICT) {
        return nullptr;
    }
    unreadable = false;
    return owned;
}

PlistPointer parsePropertyList(const std::filesystem::path& file) {
    bool unreadable = false;
    return parsePropertyList(file, unreadable);
}

PreferenceValue valueOf(plist_t node) {
    PreferenceValue value;
    switch (plist_get_node_type(node)) {
    case PLIST_DATA: {
        uint64_t length = 0;
        const char* data = plist_get_data_ptr(node, &length);
        value.type = PreferenceValue::Type::data;
        if (data != nullptr) {
            value.bytes.assign(data, static_cast<std::size_t>(length));
        }
        break;
    }
    case PLIST_STRING: {
        // By pointer and length: a string of a binary list may hold NUL, on which the copying
        // accessor of the library fails an assertion.
        uint64_t length = 0;
        const char* text = plist_get_string_ptr(node, &length);
        value.type = PreferenceValue::Type::string;
        if (text != nullptr) {
            value.bytes.assign(text, static_cast<std::size_t>(length));
        }
        break;
    }
    default:
        value.type = PreferenceValue::Type::other;
        break;
    }
    return value;
}

plist_t nodeOf(const PreferenceValue& value) {
    switch (value.type) {
    case PreferenceValue::Type::data:
        return plist_new_data(value.bytes.data(), value.bytes.size());
    case PreferenceValue::Type::string:
        if (value.bytes.find('\0') != std::string::npos) {
            throw std::invalid_argument("a string preference value cannot hold NUL");
        }
        return plist_new_string(value.bytes.c_str());
    case PreferenceValue::Type::other:
        break;
    }
    throw std::invalid_argument("only data and string preference values can be written");
}

std::string serialize(plist_t root, PropertyListFormat format) {
    char* bytes = nullptr;
    uint32_t length = 0;
    if (format == PropertyListFormat::xml) {
        plist_to_xml(root, &bytes, &length);
    } else {
        plist_to_bin(root, &bytes, &length);
    }
    if (bytes == nullptr) {
        throw std::runtime_error("the preferences could not be encoded as a property list");
    }
    std::string result(bytes, length);
    if (format == PropertyListFormat::xml) {
        plist_to_xml_free(bytes);
    } else {
        plist_to_bin_free(bytes);
    }
    return result;
}

} // namespace

std::filesystem::path userHomeDirectory() {
    const char* home = std::getenv("HOME");
    if (home != nullptr && *home != '\0') {
        return home;
    }
    // getpwuid_r with a buffer of our own, so that no static storage is shared.
    long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
        buffer.resize(buffer.size() * 2);
    }
    if (found == nullptr || found->pw_dir == nullptr || *found->pw_dir == '\0') {
        throw std::runtime_error("the current user has no home folder");
    }
    return found->pw_dir;
}

std::filesystem::path userPreferencesFile(std::string_view domain) {
    if (domain.empty() || domain == "." || domain == ".." ||
        domain.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) {
        throw std::invalid_argument("not a preferences domain: " + std::string(domain));
    }
    return userHomeDirectory() / "Library" / "Preferences" / (std::string(domain) + ".plist");
}

PreferenceValues readPreferencesFile(const std::filesystem::path& file) {
    PreferenceValues values;
    const PlistPointer root = parsePropertyList(file);
    if (!root) {
        return values;
    }
    plist_dict_iter iterator = nullptr;
    plist_dict_new_iter(root.get(), &iterator);
    if (iterator == nullptr) {
        return values;
    }
    for (;;) {
        char* key = nullptr;
        plist_t node = nullptr;
        plist_dict_next_item(root.get(), iterator, &key, &node);
        std::unique_ptr<char, FreeDeleter> ownedKey(key);
        if (key == nullptr || node == nullptr) {
            break;
        }
        values.insert_or_assign(std::string(key), valueOf(node));
    }
    std::free(iterator);
    return values;
}

std::filesystem::path unreadablePreferencesCopy(const std::filesystem::path& file) {
    return std::filesystem::path(file).concat(".unreadable");
}

PreferencesUpdate updatePreferencesFile(const std::filesystem::path& file,
                                        const PreferenceChanges& changes,
                                        PropertyListFormat format) {
    bool unreadable = false;
    PlistPointer root = parsePropertyList(file, unreadable);
    if (!root) {
        root.reset(plist_new_dict());
    }
    for (const auto& [key, value] : changes) {
        if (key.find('\0') != std::string::npos) {
            throw std::invalid_argument("a preference key cannot hold NUL");
        }
        if (value) {
            plist_dict_set_item(root.get(), key.c_str(), nodeOf(*value));
        } else if (plist_dict_get_item(root.get(), key.c_str()) != nullptr) {
            plist_dict_remove_item(root.get(), key.c_str());
        }
    }
    const std::string bytes = serialize(root.get(), format);

    PreferencesUpdate update;
    if (unreadable) {
        // Other writers' values may be in there, in a form this reader does not take: they are
        // kept for a person to look at, not written over. One copy, the latest.
        update.unreadableKeptAs = unreadablePreferencesCopy(file);
        if (::rename(file.c_str(), update.unreadableKeptAs->c_str()) != 0) {
            throw std::system_error(errno, std::generic_category(),
                                    "cannot set the unreadable " + file.string() + " aside");
        }
    }
    createFolders(file.parent_path(), 0700);
    // Private to the user from its first moment: the status and receipts are theirs alone.
    replaceFileAtomically(file, bytes, 0600);
    return update;
}

} // namespace orvanta
