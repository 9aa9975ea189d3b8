#pragma once

// The text writer's search for the first byte below a bound (a CR, a LF or
// another control): eight bytes at a time, and its plain counterpart, a
// byte at a time, which the tests and the scan fuzzer hold it to.
// TXTSIEVE_PLAIN makes find_below the plain one.

#include <bit>
#include <cstdint>
#include <cstring>

#include "common/fast_paths.h"

namespace txtsieve::render {

/// 0x80 in each byte of `word` that is below kBelow (at most 0x80), 0 in the
/// others: exactly, since no carry crosses from one byte to the next.
template <unsigned char kBelow>
constexpr std::uint64_t bytes_below(std::uint64_t word) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    return ~(((word & (kOnes * 0x7F)) + kOnes * (0x80 - kBelow)) | word) & (kOnes * 0x80);
}
static_assert(bytes_below<0x21>(0x8020217E0A00FF41ull) == 0x0080000080800000ull);

/// The first byte in [p, end) below `kBelow`, or `end`.
template <unsigned char kBelow>
const char* plain_find_below(const char* p, const char* end) {
    while (p != end && static_cast<unsigned char>(*p) >= kBelow) ++p;
    return p;
}

/// The same, eight bytes at a time, since words and lines are long and such
/// bytes rare; the last few bytes in one word that ends at `end`, when the
/// text from `begin` (readable, at most p) holds eight.
template <unsigned char kBelow>
const char* word_find_below(const char* begin, const char* p, const char* end) {
    if constexpr (std::endian::native == std::endian::little) {
        std::uint64_t word;
        for (; end - p >= 8; p += 8) {
            std::memcpy(&word, p, 8);
            if (const std::uint64_t low = bytes_below<kBelow>(word)) return p + (std::countr_zero(low) >> 3);
        }
        if (p != end && end - begin >= 8) {
            const char* const last = end - 8;
            std::memcpy(&word, last, 8);
            // The bytes before p, looked at already, left out.
            const std::uint64_t low = bytes_below<kBelow>(word) & (~std::uint64_t{0} << (8 * (p - last)));
            return low != 0 ? last + (std::countr_zero(low) >> 3) : end;
        }
    }
    return plain_find_below<kBelow>(p, end);
}

template <unsigned char kBelow>
const char* find_below([[maybe_unused]] const char* begin, const char* p, const char* end) {
#if TXTSIEVE_PLAIN_PATHS
    return plain_find_below<kBelow>(p, end);
#else
    return word_find_below<kBelow>(begin, p, end);
#endif
}

}  // namespace txtsieve::render
