#pragma once

// Bulk scans over bytes that need no decoding: runs of ASCII, and runs of
// whole, valid UTF-8 characters. They are the decoders' fast paths and the
// sniffer's validity check.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/fast_paths.h"

#if TXTSIEVE_HAVE_SSE2
#include <emmintrin.h>
#endif

namespace txtsieve {

/// The number of bytes below 0x80 at the start of p[0..n).
inline std::size_t plain_ascii_prefix(const unsigned char* p, std::size_t n) {
    std::size_t i = 0;
    while (i < n && p[i] < 0x80) ++i;
    return i;
}

#if TXTSIEVE_HAVE_SSE2
/// The same, sixteen bytes at a time.
inline std::size_t sse2_ascii_prefix(const unsigned char* p, std::size_t n) {
    std::size_t i = 0;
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
    return i + plain_ascii_prefix(p + i, n - i);
}
#endif

inline std::size_t ascii_prefix(const unsigned char* p, std::size_t n) {
#if TXTSIEVE_USE_SSE2
    return sse2_ascii_prefix(p, n);
#else
    return plain_ascii_prefix(p, n);
#endif
}

/// The length of the longest start of p[0..n) made of whole, valid UTF-8
/// characters (no surrogates, nothing above U+10FFFF, no overlong forms). It
/// stops before the first byte that is invalid or begins a character that
/// p[0..n) cuts short.
std::size_t valid_utf8_prefix(const unsigned char* p, std::size_t n);
/// The same, one character at a time, and in bulk.
std::size_t plain_valid_utf8_prefix(const unsigned char* p, std::size_t n);
#if TXTSIEVE_HAVE_SSE2
std::size_t sse2_valid_utf8_prefix(const unsigned char* p, std::size_t n);
#endif

}  // namespace txtsieve
