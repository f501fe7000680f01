#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>
#include <vector>

/// Integers and IEEE-754 doubles as little-endian bytes, the byte order of our wire formats,
/// written out byte by byte so that the host's own order never matters.
namespace orvanta {

template <typename T>
concept LittleEndianValue = std::is_integral_v<T> || std::is_same_v<T, double>;

/// The unsigned integer of the same width as T, whose bits are carried.
template <LittleEndianValue T>
using LittleEndianBits =
    typename std::conditional_t<std::is_same_v<T, double>, std::type_identity<std::uint64_t>,
                                std::make_unsigned<T>>::type;

/// Appends the sizeof(T) bytes of `value`, lowest first.
template <LittleEndianValue T>
void appendLittleEndian(std::vector<std::uint8_t>& out, T value) {
    using Bits = LittleEndianBits<T>;
    const auto bits = std::bit_cast<Bits>(value);
    for (std::size_t byte = 0; byte < sizeof(T); ++byte) {
        out.push_back(static_cast<std::uint8_t>(bits >> (8 * byte)));
    }
}

/// The T whose sizeof(T) bytes, lowest first, start at `offset`; the caller has checked that
/// they are all inside `bytes`.
template <LittleEndianValue T>
T readLittleEndian(std::span<const std::uint8_t> bytes, std::size_t offset) {
    using Bits = LittleEndianBits<T>;
    Bits bits = 0;
    for (std::size_t byte = sizeof(T); byte-- > 0;) {
        bits = static_cast<Bits>((bits << 8) | bytes[offset + byte]);
    }
    return std::bit_cast<T>(bits);
}

} // namespace orvanta
