#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "common/fast_paths.h"

#if TXTSIEVE_HAVE_SSE2
#include <emmintrin.h>
#endif

namespace txtsieve {

/// 0x80 in each byte of `word` that equals `c`, 0 in the others (exactly: no
/// byte is marked by a neighbour).
constexpr std::uint64_t bytes_equal_to(std::uint64_t word, unsigned char c) {
    constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
    const std::uint64_t x = word ^ (0x0101010101010101ull * c);
    return ~(((x & kLow7) + kLow7) | x | kLow7);
}
static_assert(bytes_equal_to(0x0A00000000000A0Aull, '\n') == 0x8000000000008080ull);

/// The eight bytes at `p` as one word, the first byte lowest.
inline std::uint64_t load_word(const unsigned char* p) {
    std::uint64_t word = 0;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&word, p, sizeof word);
    } else {
        for (std::size_t i = 0; i < sizeof word; ++i) word |= std::uint64_t{p[i]} << (8 * i);
    }
    return word;
}

/// The index of the first byte that a non-zero mask of load_word order marks.
constexpr std::size_t first_marked(std::uint64_t mask) { return static_cast<std::size_t>(std::countr_zero(mask)) / 8; }

/// The index of the first `c` in `bytes`, or bytes.size() when there is
/// none: the C library's own search, as plain as a loop and fast on every
/// machine.
inline std::size_t plain_find_byte(std::span<const unsigned char> bytes, unsigned char c) {
    if (bytes.empty()) return 0;
    const void* at = std::memchr(bytes.data(), c, bytes.size());
    return at ? static_cast<std::size_t>(static_cast<const unsigned char*>(at) - bytes.data()) : bytes.size();
}

#if TXTSIEVE_HAVE_SSE2
/// The same. Markup is dense and lines are often short: the byte sought
/// often comes within the first few dozen bytes, which are tested here
/// without a call; memchr is faster over what is left of a long run.
inline std::size_t sse2_find_byte(std::span<const unsigned char> bytes, unsigned char c) {
    const unsigned char* const p = bytes.data();
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    constexpr std::size_t kInline = 64;
    if (n >= 16) {
        const __m128i needle = _mm_set1_epi8(static_cast<char>(c));
        for (; i + 16 <= n && i < kInline; i += 16) {
            const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
            if (const int m = _mm_movemask_epi8(_mm_cmpeq_epi8(chunk, needle)))
                return i + static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(m)));
        }
    }
    for (; i + 8 <= n && i < kInline; i += 8)
        if (const std::uint64_t m = bytes_equal_to(load_word(p + i), c)) return i + first_marked(m);
    if (n - i >= 8) {
        const void* at = std::memchr(p + i, c, n - i);
        return at ? static_cast<std::size_t>(static_cast<const unsigned char*>(at) - p) : n;
    }
    for (; i < n; ++i)
        if (p[i] == c) return i;
    return n;
}
#endif

inline std::size_t find_byte(std::span<const unsigned char> bytes, unsigned char c) {
#if TXTSIEVE_USE_SSE2
    return sse2_find_byte(bytes, c);
#else
    return plain_find_byte(bytes, c);
#endif
}

}  // namespace txtsieve
