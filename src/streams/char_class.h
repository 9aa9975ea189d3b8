#pragma once

// Byte classes used by the markup, entity and trim passes. They are fixed for
// the whole run and independent of the C locale and of the code page: no byte
// from 0x80 to 0xFF, and not the end-of-data value -1, belongs to any class.

#include <cstdint>
#include <string_view>

namespace txtsieve {

/// '0'-'9', 'A'-'Z', 'a'-'z'.
constexpr bool is_alnum(int c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

/// '0'-'9', 'A'-'F', 'a'-'f'.
constexpr bool is_hex_digit(int c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

/// Tab, line feed, vertical tab, form feed, carriage return and space.
constexpr bool is_space(int c) { return (c >= 0x09 && c <= 0x0D) || c == 0x20; }

/// 'a'-'z' become 'A'-'Z'; every other value comes back unchanged.
constexpr int to_upper(int c) { return c >= 'a' && c <= 'z' ? c - 0x20 : c; }

/// Whether `a` is `lower` with any of its ASCII letters in upper case.
constexpr bool equals_ignoring_case(std::string_view a, std::string_view lower) {
    if (a.size() != lower.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 0x20);
        if (c != lower[i]) return false;
    }
    return true;
}

/// to_upper applied to each of the eight bytes of `word` at once.
constexpr std::uint64_t to_upper_bytes(std::uint64_t word) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    const std::uint64_t low7 = word & (0x7F * kOnes);  // no sum below carries into the next byte
    const std::uint64_t from_a = low7 + (0x80 - 'a') * kOnes;
    const std::uint64_t past_z = low7 + (0x80 - 'z' - 1) * kOnes;
    const std::uint64_t lower = from_a & ~past_z & ~word & (0x80 * kOnes);
    return word ^ (lower >> 2);
}

}  // namespace txtsieve
