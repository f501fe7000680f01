/*
 * Extracts the identity note from a 64-bit little-endian ELF file, or returns none. The
 * reader-based overload checks the ELF header, loads the program header table, then loads the
 * PT_NOTE segments in table order and hands each to scanNotes, which passes a matching descriptor
 * to parseDescriptor. One optional is shared across the segments, so a second identity note is
 * noticed even in another segment. Offsets and sizes from the file are checked against the file or
 * segment size before they are used.
 */
#include "ElfIdentityNote.h"

#include <algorithm>
#include <cstring>
#include <elf.h>
#include <string_view>
#include <vector>

namespace orvanta {
namespace {

// Real note segments hold a few hundred bytes; anything near these sizes is not a program of
// ours, and refusing it keeps what a hostile peer can make the helper read small.
constexpr std::uint64_t largestNoteSegment = 64 * 1024;
constexpr std::uint64_t largestNoteTotal = 256 * 1024;
constexpr std::uint16_t mostProgramHeaders = 1024;
constexpr std::uint32_t identityType = 1;
// The explicit length keeps the terminating NUL, which a note's name size counts; a 7-byte name
// without it does not match.
constexpr std::string_view identityOwner{"Orvanta\0", 8};

// Subtracts rather than adds, so a huge length cannot wrap: offset 8 and length 2^64 - 4 would sum
// to 4, but with size 100 the length exceeds 92 and is refused.
bool fits(std::uint64_t offset, std::uint64_t length, std::uint64_t size) {
    return offset <= size && length <= size - offset;
}

// The outer remainder leaves an aligned value unchanged: for alignment 4, 21 becomes 24 and 24
// stays 24.
std::uint64_t alignUp(std::uint64_t value, std::uint64_t alignment) {
    return value + (alignment - value % alignment) % alignment;
}

std::uint32_t word(const std::uint8_t* at) {
    std::uint32_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

// The value none means only that nothing invalid was met; an accepted note is handed back through
// `found`.
enum class Scan { none, invalid };

/// Identifier NUL team NUL, nothing more and no NUL inside either.
std::optional<ElfIdentityNote> parseDescriptor(std::span<const std::uint8_t> descriptor) {
    if (descriptor.empty() || descriptor.back() != 0) {
        return std::nullopt;
    }
    // Dropping the final NUL leaves one separator: the bytes a NUL b NUL become a NUL b, giving
    // "a" and "b". Either part may be empty.
    std::string_view text(reinterpret_cast<const char*>(descriptor.data()), descriptor.size() - 1);
    auto separator = text.find('\0');
    if (separator == std::string_view::npos ||
        text.find('\0', separator + 1) != std::string_view::npos) {
        return std::nullopt;
    }
    return ElfIdentityNote{std::string(text.substr(0, separator)),
                           std::string(text.substr(separator + 1))};
}

/// Walks the notes of one segment. Any identity note that is malformed, or a second one, makes
/// the whole file untrusted.
Scan scanNotes(std::span<const std::uint8_t> segment, std::uint64_t alignment,
               std::optional<ElfIdentityNote>& found) {
    std::uint64_t position = 0;
    const std::uint64_t size = segment.size();
    while (size - position >= 12) {
        const std::uint8_t* header = segment.data() + position;
        std::uint64_t nameSize = word(header);
        std::uint64_t descriptorSize = word(header + 4);
        std::uint32_t type = word(header + 8);
        std::uint64_t nameStart = position + 12;
        if (!fits(nameStart, nameSize, size)) {
            return Scan::invalid;
        }
        std::uint64_t descriptorStart = alignUp(nameStart + nameSize, alignment);
        if (!fits(descriptorStart, descriptorSize, size)) {
            return Scan::invalid;
        }
        std::string_view name(reinterpret_cast<const char*>(segment.data() + nameStart), nameSize);
        if (name == identityOwner && type == identityType) {
            auto note = parseDescriptor(segment.subspan(descriptorStart, descriptorSize));
            if (!note || found) {
                return Scan::invalid;
            }
            found = std::move(note);
        }
        // Padding after the last note may reach past the segment; capping at size keeps the
        // unsigned subtraction in the loop condition from wrapping.
        position = std::min(alignUp(descriptorStart + descriptorSize, alignment), size);
    }
    return Scan::none;
}

} // namespace

std::optional<ElfIdentityNote> readElfIdentityNote(std::uint64_t fileSize,
                                                   const ElfByteReader& read) {
    try {
        Elf64_Ehdr header;
        if (!fits(0, sizeof header, fileSize) ||
            !read(0, {reinterpret_cast<std::uint8_t*>(&header), sizeof header})) {
            return std::nullopt;
        }
        if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
            header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != ELFDATA2LSB ||
            header.e_ident[EI_VERSION] != EV_CURRENT) {
            return std::nullopt;
        }
        // The exact entry size lets the table be read straight into an array of Elf64_Phdr, and
        // the count limit bounds it to 1024 * 56 = 57344 bytes.
        if (header.e_phnum == 0 || header.e_phnum > mostProgramHeaders ||
            header.e_phentsize != sizeof(Elf64_Phdr)) {
            return std::nullopt;
        }
        std::uint64_t tableSize = std::uint64_t{header.e_phnum} * sizeof(Elf64_Phdr);
        if (!fits(header.e_phoff, tableSize, fileSize)) {
            return std::nullopt;
        }
        std::vector<Elf64_Phdr> table(header.e_phnum);
        if (!read(header.e_phoff, {reinterpret_cast<std::uint8_t*>(table.data()), tableSize})) {
            return std::nullopt;
        }

        std::optional<ElfIdentityNote> found;
        std::uint64_t total = 0;
        std::vector<std::uint8_t> segment;
        for (const Elf64_Phdr& entry : table) {
            if (entry.p_type != PT_NOTE) {
                continue;
            }
            if (entry.p_filesz > largestNoteSegment ||
                !fits(entry.p_offset, entry.p_filesz, fileSize)) {
                return std::nullopt;
            }
            total += entry.p_filesz;
            // Four segments of 64 KiB just reach the limit; one more byte of notes refuses the
            // file.
            if (total > largestNoteTotal) {
                return std::nullopt;
            }
            segment.resize(entry.p_filesz);
            if (!read(entry.p_offset, segment)) {
                return std::nullopt;
            }
            // Notes are 4-byte aligned, except in segments the linker aligned to 8 (ELF64
            // property notes).
            std::uint64_t alignment = entry.p_align == 8 ? 8 : 4;
            if (scanNotes(segment, alignment, found) == Scan::invalid) {
                return std::nullopt;
            }
        }
        return found;
    } catch (...) {
        // A failed allocation or a throwing reader also ends as none.
        return std::nullopt;
    }
}

std::optional<ElfIdentityNote> readElfIdentityNote(std::span<const std::uint8_t> file) {
    return readElfIdentityNote(file.size(), [file](std::uint64_t offset,
                                                   std::span<std::uint8_t> out) {
        if (!fits(offset, out.size(), file.size())) {
            return false;
        }
        std::copy_n(file.begin() + static_cast<std::ptrdiff_t>(offset), out.size(), out.begin());
        return true;
    });
}

} // namespace orvanta
