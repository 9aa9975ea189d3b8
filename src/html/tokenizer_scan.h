#pragma once

#include <cstring>

#include "common/byte_search.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace txtsieve::html {

/// find_any_of a word at a time, for machines without SSE2.
inline const unsigned char* find_any_of_words(const unsigned char* p, const unsigned char* end, unsigned char a,
                                              unsigned char b, unsigned char c, unsigned char d) {
    for (; end - p >= 8; p += 8) {
        const std::uint64_t w = load_word(p);
        if (const std::uint64_t m = bytes_equal_to(w, a) | bytes_equal_to(w, b) | bytes_equal_to(w, c) |
                                    bytes_equal_to(w, d))
            return p + first_marked(m);
    }
    for (; p < end; ++p)
        if (*p == a || *p == b || *p == c || *p == d) return p;
    return end;
}

/// The first byte in [p, end) that is a, b, c or d, or end when none is. The
/// tokenizer's text runs and attribute values end only at such a byte, so
/// they are passed over sixteen bytes at a time.
inline const unsigned char* find_any_of(const unsigned char* p, const unsigned char* end, unsigned char a,
                                        unsigned char b, unsigned char c, unsigned char d) {
#if defined(__SSE2__)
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
    for (; p < end; ++p)
        if (*p == a || *p == b || *p == c || *p == d) return p;
    return end;
#else
    return find_any_of_words(p, end, a, b, c, d);
#endif
}

}  // namespace txtsieve::html
