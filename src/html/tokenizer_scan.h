#pragma once

#include <cstring>

#include "common/fast_paths.h"

#if TXTSIEVE_HAVE_SSE2
#include <emmintrin.h>
#endif

namespace txtsieve::html {

/// The first byte in [p, end) that is a, b, c or d, or end when none is.
inline const unsigned char* plain_find_any_of(const unsigned char* p, const unsigned char* end, unsigned char a,
                                              unsigned char b, unsigned char c, unsigned char d) {
    for (; p < end; ++p)
        if (*p == a || *p == b || *p == c || *p == d) return p;
    return end;
}

#if TXTSIEVE_HAVE_SSE2
/// The same, sixteen bytes at a time: the tokenizer's text runs and
/// attribute values end only at such a byte.
inline const unsigned char* sse2_find_any_of(const unsigned char* p, const unsigned char* end, unsigned char a,
                                             unsigned char b, unsigned char c, unsigned char d) {
    const __m128i va = _mm_set1_epi8(static_cast<char>(a));
    const __m128i vb = _mm_set1_epi8(static_cast<char>(b));
    const __m128i vc = _mm_set1_epi8(static_cast<char>(c));
    const __m128i vd = _mm_set1_epi8(static_cast<char>(d));
    auto marks = [&](const unsigned char* at) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        const __m128i ab = _mm_or_si128(_mm_cmpeq_epi8(x, va), _mm_cmpeq_epi8(x, vb));
        const __m128i cd = _mm_or_si128(_mm_cmpeq_epi8(x, vc), _mm_cmpeq_epi8(x, vd));
        return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(ab, cd)));
    };
    // Between tags most runs are a few bytes: the first sixteen alone.
    if (end - p >= 16) {
        if (const unsigned m = marks(p)) return p + __builtin_ctz(m);
        p += 16;
    }
    for (; end - p >= 32; p += 32) {
        const unsigned low = marks(p);
        const unsigned high = marks(p + 16);
        if (low | high) return p + __builtin_ctz(low | (high << 16));
    }
    if (end - p >= 16) {
        if (const unsigned m = marks(p)) return p + __builtin_ctz(m);
        p += 16;
    }
    return plain_find_any_of(p, end, a, b, c, d);
}
#endif

inline const unsigned char* find_any_of(const unsigned char* p, const unsigned char* end, unsigned char a,
                                        unsigned char b, unsigned char c, unsigned char d) {
#if TXTSIEVE_USE_SSE2
    return sse2_find_any_of(p, end, a, b, c, d);
#else
    return plain_find_any_of(p, end, a, b, c, d);
#endif
}

}  // namespace txtsieve::html
