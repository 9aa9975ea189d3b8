#pragma once

// Bulk scans over bytes that need no decoding: runs of ASCII, and runs of
// whole, valid UTF-8 characters. They are the decoders' fast paths and the
// sniffer's validity check.

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace txtsieve {

/// The number of bytes below 0x80 at the start of p[0..n).
inline std::size_t ascii_prefix(const unsigned char* p, std::size_t n) {
    std::size_t i = 0;
#if defined(__SSE2__)
    // Four blocks tested as one while all is ASCII, then block by block.
    for (; i + 64 <= n; i += 64) {
        const auto* q = reinterpret_cast<const __m128i*>(p + i);
        const __m128i any = _mm_or_si128(_mm_or_si128(_mm_loadu_si128(q), _mm_loadu_si128(q + 1)),
                                         _mm_or_si128(_mm_loadu_si128(q + 2), _mm_loadu_si128(q + 3)));
        if (_mm_movemask_epi8(any) != 0) break;
    }
    for (; i + 16 <= n; i += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const int high = _mm_movemask_epi8(block);
        if (high != 0) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(high)));
    }
#else
    for (; i + 8 <= n; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, p + i, 8);
        word &= 0x8080808080808080ull;
        if (word != 0) {
            // Little-endian order puts the first byte lowest; big-endian, highest.
            if constexpr (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__)
                return i + static_cast<std::size_t>(__builtin_ctzll(word)) / 8;
            else
                return i + static_cast<std::size_t>(__builtin_clzll(word)) / 8;
        }
    }
#endif
    while (i < n && p[i] < 0x80) ++i;
    return i;
}

/// The length of the longest start of p[0..n) made of whole, valid UTF-8
/// characters (no surrogates, nothing above U+10FFFF, no overlong forms). It
/// stops before the first byte that is invalid or begins a character that
/// p[0..n) cuts short.
std::size_t valid_utf8_prefix(const unsigned char* p, std::size_t n);

}  // namespace txtsieve
