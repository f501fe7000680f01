/*
 * Builds small ELF64 files in memory and checks which of them yield an identity. `note` lays out
 * one note, `concat` joins notes into a segment and `elf` wraps segments in headers, so a test can
 * damage one detail and leave the rest valid. The rule throughout is that exactly one well-formed
 * note of the right owner and type gives an identity, while damage or ambiguity gives none. The
 * last test reads the running executable through a callback instead of a buffer.
 */
#include "platform/service/ElfIdentityNote.h"

#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace orvanta::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Writes the lowest byte first whatever the host's order, matching the `ELFDATA2LSB` mark in the
// header: 0x12345678 becomes 78 56 34 12.
void put32(Bytes& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

// Counts from the start of `out`, not from the last field, so it gives the right padding only
// while the buffer begins at an aligned note.
void pad(Bytes& out, std::size_t alignment) {
    while (out.size() % alignment != 0) {
        out.push_back(0);
    }
}

// The size fields hold the lengths without padding, as the ELF note layout requires. With `owner`
// and `identity` at alignment 4, the 12-byte header and 8-byte name end at 20 and the 32-byte
// descriptor ends at 52, with no padding needed.
Bytes note(std::string name, std::uint32_t type, std::string descriptor,
           std::size_t alignment = 4) {
    Bytes out;
    put32(out, static_cast<std::uint32_t>(name.size()));
    put32(out, static_cast<std::uint32_t>(descriptor.size()));
    put32(out, type);
    out.insert(out.end(), name.begin(), name.end());
    pad(out, alignment);
    out.insert(out.end(), descriptor.begin(), descriptor.end());
    pad(out, alignment);
    return out;
}

// The explicit lengths keep the embedded and final NULs, which a plain conversion from a literal
// would cut off: 7 letters and a NUL make 8, and 20 + 1 + 10 + 1 make 32.
const std::string owner("Orvanta\0", 8);
const std::string identity("com.kestrova.orvanta\0KESTROVA42\0", 32);

/// A minimal ELF64 file: header, program headers, then each segment's bytes.
struct Segment {
    std::uint32_t type;
    Bytes bytes;
    std::uint64_t align = 4;
};

Bytes elf(const std::vector<Segment>& segments) {
    Elf64_Ehdr header{};
    std::memcpy(header.e_ident, ELFMAG, SELFMAG);
    header.e_ident[EI_CLASS] = ELFCLASS64;
    header.e_ident[EI_DATA] = ELFDATA2LSB;
    header.e_ident[EI_VERSION] = EV_CURRENT;
    header.e_type = ET_EXEC;
    header.e_machine = EM_X86_64;
    header.e_version = EV_CURRENT;
    header.e_phoff = sizeof header;
    header.e_ehsize = sizeof header;
    header.e_phentsize = sizeof(Elf64_Phdr);
    header.e_phnum = static_cast<Elf64_Half>(segments.size());
    Bytes out(reinterpret_cast<const std::uint8_t*>(&header),
              reinterpret_cast<const std::uint8_t*>(&header) + sizeof header);
    // Segment bytes start after the whole program header table, so the table's size must be known
    // before the first entry is written. One segment starts at 64 + 56 = 120, and each later one
    // follows directly, without alignment in the file.
    std::uint64_t offset = sizeof header + segments.size() * sizeof(Elf64_Phdr);
    for (const Segment& segment : segments) {
        Elf64_Phdr entry{};
        entry.p_type = segment.type;
        entry.p_offset = offset;
        entry.p_filesz = segment.bytes.size();
        entry.p_memsz = segment.bytes.size();
        entry.p_align = segment.align;
        out.insert(out.end(), reinterpret_cast<const std::uint8_t*>(&entry),
                   reinterpret_cast<const std::uint8_t*>(&entry) + sizeof entry);
        offset += segment.bytes.size();
    }
    for (const Segment& segment : segments) {
        out.insert(out.end(), segment.bytes.begin(), segment.bytes.end());
    }
    return out;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

const ElfIdentityNote expected{"com.kestrova.orvanta", "KESTROVA42"};

TEST(ElfIdentityNoteTest, FindsTheNoteAmongOtherNotesAndSegments) {
    Bytes gnu = note(std::string("GNU\0", 4), NT_GNU_BUILD_ID, std::string(20, 'x'));
    // The build ID note takes 12 + 4 + 20 = 36 bytes, so the reader must step over exactly that
    // many to reach the identity note behind it.
    Bytes file = elf({{PT_LOAD, Bytes(100, 0)},
                      {PT_NOTE, concat({gnu, note(owner, 1, identity)})},
                      {PT_NOTE, note(std::string("GNU\0", 4), 5, std::string(16, 'p'), 8), 8}});
    EXPECT_EQ(readElfIdentityNote(file), expected);
}

TEST(ElfIdentityNoteTest, EightByteAlignedSegmentsUseTheirOwnPadding) {
    // The name ends at 12 + 8 = 20, and alignment 8 moves the descriptor to 24. A reader that
    // always padded to 4 would look for it at 20 and find zeros.
    Bytes file = elf({{PT_NOTE, note(owner, 1, std::string("id\0T\0", 5), 8), 8}});
    EXPECT_EQ(readElfIdentityNote(file), (ElfIdentityNote{"id", "T"}));
}

TEST(ElfIdentityNoteTest, FilesWithoutExactlyOneGoodNoteHaveNoIdentity) {
    struct Case {
        const char* name;
        Bytes file;
    };
    Bytes good = note(owner, 1, identity);
    Bytes badDescriptorSize = good;
    // Bytes 4 to 7 hold the descriptor size, so setting the low two turns 32 into 65535.
    badDescriptorSize[4] = 0xFF; // descriptor runs past the segment
    badDescriptorSize[5] = 0xFF;
    Bytes hugeNameSize = good;
    // The name size becomes 0xFFFFFFFF, which would wrap to a small number if header or padding
    // were added in 32 bits.
    std::memset(hugeNameSize.data(), 0xFF, 4);
    // Each file breaks one rule. The huge segment holds a good note in front of its 70 KiB of
    // zeros, so its size alone is the ground for refusal.
    const Case cases[] = {
        {"no note segment", elf({{PT_LOAD, Bytes(64, 0)}})},
        {"only other notes", elf({{PT_NOTE, note(std::string("GNU\0", 4), 3, "abcd")}})},
        {"wrong owner", elf({{PT_NOTE, note(std::string("Orvantb\0", 8), 1, identity)}})},
        {"owner without its NUL", elf({{PT_NOTE, note("Orvanta", 1, identity)}})},
        {"wrong type", elf({{PT_NOTE, note(owner, 2, identity)}})},
        {"descriptor without final NUL",
         elf({{PT_NOTE, note(owner, 1, std::string("com.kestrova.orvanta\0KESTROVA42", 31))}})},
        {"descriptor without team", elf({{PT_NOTE, note(owner, 1, std::string("id\0", 3))}})},
        {"descriptor with a third field",
         elf({{PT_NOTE, note(owner, 1, std::string("id\0T\0x\0", 7))}})},
        {"two identity notes", elf({{PT_NOTE, concat({good, good})}})},
        {"two identity segments", elf({{PT_NOTE, good}, {PT_NOTE, good}})},
        {"descriptor size past the segment", elf({{PT_NOTE, badDescriptorSize}})},
        {"huge name size", elf({{PT_NOTE, hugeNameSize}})},
        {"huge segment", elf({{PT_NOTE, concat({good, Bytes(70 * 1024, 0)})}})},
        {"empty file", {}},
        {"not ELF", Bytes(200, 'A')},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(readElfIdentityNote(c.file), std::nullopt) << c.name;
    }
}

TEST(ElfIdentityNoteTest, NoteSegmentsTogetherHoldAtMostTheTotalLimit) {
    // Four segments of the largest size one may have make the whole total; one byte more in
    // another segment is over it, though every segment alone is within its own limit.
    const std::size_t largest = 64 * 1024;
    Bytes good = note(owner, 1, identity);
    std::vector<Segment> segments(4, Segment{PT_NOTE, Bytes(largest, 0)});
    // The zeros after the 52-byte note read as notes with empty name and descriptor, which match
    // no owner. The segment stays at exactly 65536 bytes, and four of them make 262144.
    segments[0].bytes = concat({good, Bytes(largest - good.size(), 0)});
    EXPECT_EQ(readElfIdentityNote(elf(segments)), expected);

    segments.push_back({PT_NOTE, Bytes(1, 0)});
    EXPECT_EQ(readElfIdentityNote(elf(segments)), std::nullopt);
}

TEST(ElfIdentityNoteTest, HeadersThatDoNotFitTheFileAreRefused) {
    Bytes file = elf({{PT_NOTE, note(owner, 1, identity)}});
    ASSERT_EQ(readElfIdentityNote(file), expected);

    // The file is 64 + 56 + 52 = 172 bytes and the segment ends at its last byte, so even losing
    // one byte leaves the segment reaching past the end.
    for (std::size_t size = 0; size < file.size(); ++size) {
        Bytes truncated(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(size));
        EXPECT_EQ(readElfIdentityNote(truncated), std::nullopt) << "truncated to " << size;
    }

    // Changes a fresh copy each time, so edits don't add up. The cast to the program header relies
    // on `elf` placing the table straight after the file header.
    auto edited = [&](auto change) {
        Bytes copy = file;
        auto* header = reinterpret_cast<Elf64_Ehdr*>(copy.data());
        auto* entry = reinterpret_cast<Elf64_Phdr*>(copy.data() + sizeof(Elf64_Ehdr));
        change(*header, *entry);
        return readElfIdentityNote(copy);
    };
    // Adding one 56-byte entry to this offset wraps around 64 bits to 45, so a check on the sum
    // alone would take it as inside the file.
    EXPECT_EQ(edited([](Elf64_Ehdr& h, Elf64_Phdr&) { h.e_phoff = ~0ull - 10; }), std::nullopt);
    // 65535 entries of 56 bytes would need 3669960 bytes, far more than the file has.
    EXPECT_EQ(edited([](Elf64_Ehdr& h, Elf64_Phdr&) { h.e_phnum = 0xFFFF; }), std::nullopt);
    EXPECT_EQ(edited([](Elf64_Ehdr& h, Elf64_Phdr&) { h.e_phentsize = 32; }), std::nullopt);
    EXPECT_EQ(edited([](Elf64_Ehdr& h, Elf64_Phdr&) { h.e_ident[EI_CLASS] = ELFCLASS32; }),
              std::nullopt);
    EXPECT_EQ(edited([](Elf64_Ehdr& h, Elf64_Phdr&) { h.e_ident[EI_DATA] = ELFDATA2MSB; }),
              std::nullopt);
    // Here offset plus the 52-byte size wraps to 47, the same trap for the segment as for the
    // table.
    EXPECT_EQ(edited([](Elf64_Ehdr&, Elf64_Phdr& p) { p.p_offset = ~0ull - 4; }), std::nullopt);
    EXPECT_EQ(edited([](Elf64_Ehdr&, Elf64_Phdr& p) { p.p_filesz = ~0ull; }), std::nullopt);
    // The smallest overrun: the segment would end at 173 in a file of 172 bytes.
    EXPECT_EQ(edited([](Elf64_Ehdr&, Elf64_Phdr& p) { p.p_filesz += 1; }), std::nullopt);
}

TEST(ElfIdentityNoteTest, ReadsThisTestProgramsOwnNote) {
    // This program embeds a note (see the CMake file), so the real linker's layout is covered.
    int fd = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    off_t size = lseek(fd, 0, SEEK_END);
    auto note = readElfIdentityNote(
        static_cast<std::uint64_t>(size), [fd](std::uint64_t offset, std::span<std::uint8_t> out) {
            // A short read counts as failure, since the rest of `out` would not come from the
            // file. `pread` takes its own offset, so the earlier seek to the end has no effect on
            // it.
            return pread(fd, out.data(), out.size(), static_cast<off_t>(offset)) ==
                   static_cast<ssize_t>(out.size());
        });
    close(fd);
    EXPECT_EQ(note, (ElfIdentityNote{"org.orvanta.tests.helper-service", "TESTTEAM01"}));
}

} // namespace
} // namespace orvanta::test
