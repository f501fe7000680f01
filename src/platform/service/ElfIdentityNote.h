#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace orvanta {

/// The code identity a program carries as an ELF note (owner "Orvanta", type 1, descriptor:
/// identifier NUL team NUL; see CodeIdentityNote.h).
struct ElfIdentityNote {
    std::string identifier;
    std::string team;
    bool operator==(const ElfIdentityNote&) const = default;
};

/// Fills `out` with the bytes at `offset`; false when they cannot all be read.
using ElfByteReader = std::function<bool(std::uint64_t offset, std::span<std::uint8_t> out)>;

/// Reads the identity note from the PT_NOTE segments of a 64-bit little-endian ELF file of
/// `fileSize` bytes. None when the file is no such ELF file, when any header, segment or note
/// does not fit where it claims to be, when a note segment is implausibly large, or when there
/// is not exactly one well-formed identity note. Never throws for malformed input.
std::optional<ElfIdentityNote> readElfIdentityNote(std::uint64_t fileSize,
                                                   const ElfByteReader& read);

/// The same over a file's bytes in memory.
std::optional<ElfIdentityNote> readElfIdentityNote(std::span<const std::uint8_t> file);

} // namespace orvanta
