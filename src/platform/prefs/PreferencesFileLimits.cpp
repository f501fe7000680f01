#include "PreferencesFileLimits.h"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <vector>

namespace orvanta {

namespace {

constexpr std::string_view binaryMagic = "bplist00";
constexpr std::size_t trailerSize = 32;

std::optional<std::uint64_t> bigEndian(std::string_view bytes, std::uint64_t at,
                                       std::uint64_t width) {
    if (width == 0 || width > 8 || at > bytes.size() || bytes.size() - at < width) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (std::uint64_t index = 0; index < width; ++index) {
        value = (value << 8) | static_cast<unsigned char>(bytes[at + index]);
    }
    return value;
}

/// The object graph of a binary property list, read straight from its bytes: every offset,
/// count and reference is checked against the file before it is used.
class BinaryObjects {
public:
    static std::optional<BinaryObjects> read(std::string_view bytes) {
        if (bytes.size() < binaryMagic.size() + trailerSize) {
            return std::nullopt;
        }
        const std::uint64_t trailer = bytes.size() - trailerSize;
        BinaryObjects objects;
        objects.bytes_ = bytes;
        objects.offsetSize_ = static_cast<unsigned char>(bytes[trailer + 6]);
        objects.referenceSize_ = static_cast<unsigned char>(bytes[trailer + 7]);
        const auto count = bigEndian(bytes, trailer + 8, 8);
        const auto root = bigEndian(bytes, trailer + 16, 8);
        const auto table = bigEndian(bytes, trailer + 24, 8);
        // Any width from 1 to 8 bytes: writers pick the least that holds the largest offset or
        // reference, which is 3 bytes once a file passes 64 KiB.
        const auto validSize = [](std::uint64_t size) { return size >= 1 && size <= 8; };
        if (!validSize(objects.offsetSize_) || !validSize(objects.referenceSize_) || !count ||
            !root || !table || *root >= *count || *table > trailer ||
            *count > (trailer - *table) / objects.offsetSize_) {
            return std::nullopt;
        }
        objects.count_ = *count;
        objects.root_ = *root;
        objects.table_ = *table;
        return objects;
    }

    std::uint64_t root() const { return root_; }

    /// The objects that `object` refers to; none when the object cannot be read, or when it is
    /// a dictionary with a key that is not a string or holds NUL (the library asserts on such
    /// a key when it hands it out).
    std::optional<std::vector<std::uint64_t>> children(std::uint64_t object) const {
        const auto header = headerOf(object);
        if (!header) {
            return std::nullopt;
        }
        const auto [type, entries, start] = *header;
        // Arrays, sets and dictionaries refer to other objects; dictionaries to a key and a
        // value for each entry, keys first. Everything else is a leaf.
        if (type != 0xA && type != 0xC && type != 0xD) {
            return std::vector<std::uint64_t>();
        }
        const std::uint64_t perEntry = type == 0xD ? 2 : 1;
        if (entries > (bytes_.size() - start) / (perEntry * referenceSize_)) {
            return std::nullopt;
        }
        std::vector<std::uint64_t> references;
        references.reserve(static_cast<std::size_t>(entries * perEntry));
        for (std::uint64_t index = 0; index < entries * perEntry; ++index) {
            const auto reference =
                bigEndian(bytes_, start + index * referenceSize_, referenceSize_);
            if (!reference || *reference >= count_ ||
                (type == 0xD && index < entries && !usableKey(*reference))) {
                return std::nullopt;
            }
            references.push_back(*reference);
        }
        return references;
    }

private:
    struct Header {
        unsigned type;
        /// The count of entries, characters or bytes that the marker gives.
        std::uint64_t entries;
        /// Where the object's contents begin.
        std::uint64_t start;
    };

    std::optional<Header> headerOf(std::uint64_t object) const {
        const auto offset = bigEndian(bytes_, table_ + object * offsetSize_, offsetSize_);
        if (!offset || *offset >= bytes_.size()) {
            return std::nullopt;
        }
        const auto marker = static_cast<unsigned char>(bytes_[*offset]);
        Header header{static_cast<unsigned>(marker >> 4), marker & 0x0fu, *offset + 1};
        if (header.entries == 0x0f) {
            const auto countMarker = bigEndian(bytes_, header.start, 1);
            if (!countMarker || (*countMarker >> 4) != 0x1 || (*countMarker & 0x0f) > 3) {
                return std::nullopt;
            }
            const std::uint64_t width = std::uint64_t(1) << (*countMarker & 0x0f);
            const auto extended = bigEndian(bytes_, header.start + 1, width);
            if (!extended) {
                return std::nullopt;
            }
            header.entries = *extended;
            header.start += 1 + width;
        }
        if (header.start > bytes_.size()) {
            return std::nullopt;
        }
        return header;
    }

    /// An ASCII or UTF-16 string without NUL.
    bool usableKey(std::uint64_t object) const {
        const auto header = headerOf(object);
        if (!header || (header->type != 0x5 && header->type != 0x6)) {
            return false;
        }
        const std::uint64_t unit = header->type == 0x5 ? 1 : 2;
        if (header->entries > (bytes_.size() - header->start) / unit) {
            return false;
        }
        const std::string_view text =
            bytes_.substr(static_cast<std::size_t>(header->start),
                          static_cast<std::size_t>(header->entries * unit));
        for (std::size_t index = 0; index < text.size(); index += unit) {
            if (text[index] == '\0' && (unit == 1 || text[index + 1] == '\0')) {
                return false;
            }
        }
        return true;
    }

    std::string_view bytes_;
    std::uint64_t offsetSize_ = 0;
    std::uint64_t referenceSize_ = 0;
    std::uint64_t count_ = 0;
    std::uint64_t root_ = 0;
    std::uint64_t table_ = 0;
};

/// Walks the graph from its root without recursion, remembering the expanded size and height
/// of each object once known, so that shared objects are counted as often as the parser would
/// copy them but walked only once.
bool binaryWithinLimits(std::string_view bytes) {
    const auto objects = BinaryObjects::read(bytes);
    if (!objects) {
        return false;
    }
    struct Expansion {
        std::uint64_t nodes = 0;
        std::size_t height = 0;
        bool done = false;
    };
    struct Frame {
        std::uint64_t object;
        std::vector<std::uint64_t> children;
        std::size_t next = 0;
        std::uint64_t nodes = 1;
        std::size_t height = 1;
    };
    std::unordered_map<std::uint64_t, Expansion> seen;
    std::vector<Frame> stack;
    const auto enter = [&](std::uint64_t object) {
        auto children = objects->children(object);
        if (!children || stack.size() >= maximumPreferencesDepth ||
            seen.size() >= maximumPreferencesNodes) {
            return false;
        }
        seen.emplace(object, Expansion{});
        stack.push_back(Frame{object, std::move(*children)});
        return true;
    };
    const auto add = [](Frame& parent, std::uint64_t nodes, std::size_t height) {
        parent.nodes += nodes;
        parent.height = std::max(parent.height, height + 1);
        return parent.nodes <= maximumPreferencesNodes && parent.height <= maximumPreferencesDepth;
    };

    if (!enter(objects->root())) {
        return false;
    }
    for (;;) {
        Frame& frame = stack.back();
        if (frame.next < frame.children.size()) {
            const std::uint64_t child = frame.children[frame.next++];
            const auto known = seen.find(child);
            if (known == seen.end()) {
                if (!enter(child)) {
                    return false;
                }
            } else if (!known->second.done) {
                return false; // a cycle, which the parser refuses as well
            } else if (!add(frame, known->second.nodes, known->second.height)) {
                return false;
            }
            continue;
        }
        const Frame finished = std::move(frame);
        stack.pop_back();
        seen[finished.object] = Expansion{finished.nodes, finished.height, true};
        if (stack.empty()) {
            return true;
        }
        if (!add(stack.back(), finished.nodes, finished.height)) {
            return false;
        }
    }
}

/// Counts elements and their nesting from the tags alone. Text never holds a bare '<', so only
/// comments and character data could hold one that is no tag; counting those as well only
/// errs on the side of refusing.
bool xmlWithinLimits(std::string_view text) {
    std::size_t depth = 0;
    std::uint64_t nodes = 0;
    for (auto open = text.find('<'); open != std::string_view::npos;
         open = text.find('<', open + 1)) {
        if (open + 1 >= text.size()) {
            break;
        }
        const char next = text[open + 1];
        if (next == '/') {
            depth -= depth > 0 ? 1 : 0;
            continue;
        }
        if (next == '?' || next == '!') {
            continue;
        }
        const auto close = text.find('>', open + 1);
        if (close == std::string_view::npos) {
            break;
        }
        if (++nodes > maximumPreferencesNodes) {
            return false;
        }
        if (text[close - 1] != '/' && ++depth > maximumPreferencesDepth) {
            return false;
        }
        open = close;
    }
    return true;
}

} // namespace

bool withinPreferencesFileLimits(std::string_view bytes) {
    if (bytes.starts_with(binaryMagic)) {
        return binaryWithinLimits(bytes);
    }
    return xmlWithinLimits(bytes);
}

} // namespace orvanta
