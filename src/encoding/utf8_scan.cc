#include "encoding/utf8_scan.h"

#include <algorithm>

namespace txtsieve {

namespace {

// The size of the valid character at p[0] (lead >= 0x80) within n bytes, or 0.
// The second byte's range depends on the first, which is how overlong forms
// and surrogates are kept out.
inline std::size_t valid_character(const unsigned char* p, std::size_t n) {
    const unsigned lead = p[0];
    std::size_t size;
    unsigned low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        size = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        size = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        size = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (n < size || p[1] < low || p[1] > high) return 0;
    for (std::size_t k = 2; k < size; ++k)
        if ((p[k] & 0xC0) != 0x80) return 0;
    return size;
}

#if TXTSIEVE_HAVE_SSE2
// From i, a character's start, over 16-byte blocks of ASCII and two-byte
// characters (most Latin, Greek and Cyrillic text), 16 bytes a step: the
// continuation bytes must be exactly the bytes after the leads. Stops at the
// start of the first block holding anything else, for the one-by-one path.
std::size_t two_byte_blocks(const unsigned char* p, std::size_t i, std::size_t n) {
    // As signed bytes, continuations 0x80-0xBF are below -64 and the leads
    // 0xC2-0xDF lie between -63 and -32.
    const __m128i below_cont = _mm_set1_epi8(-64);
    const __m128i above_c1 = _mm_set1_epi8(-63);
    const __m128i below_e0 = _mm_set1_epi8(-32);
    while (n - i >= 17) {  // the byte after the block may end a character begun in it
        // ASCII eight blocks a step while it lasts: most pages' markup is,
        // with a non-ASCII character a few thousand bytes apart.
        for (; n - i >= 128; i += 128) {
            const auto* q = reinterpret_cast<const __m128i*>(p + i);
            const __m128i low = _mm_or_si128(_mm_or_si128(_mm_loadu_si128(q), _mm_loadu_si128(q + 1)),
                                             _mm_or_si128(_mm_loadu_si128(q + 2), _mm_loadu_si128(q + 3)));
            const __m128i high = _mm_or_si128(_mm_or_si128(_mm_loadu_si128(q + 4), _mm_loadu_si128(q + 5)),
                                              _mm_or_si128(_mm_loadu_si128(q + 6), _mm_loadu_si128(q + 7)));
            if (_mm_movemask_epi8(_mm_or_si128(low, high)) != 0) break;
        }
        if (n - i < 17) break;
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const auto high = static_cast<unsigned>(_mm_movemask_epi8(b));
        if (high == 0) {
            i += 16;
            continue;
        }
        const auto cont = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(b, below_cont)));
        const auto lead = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpgt_epi8(b, above_c1), _mm_cmplt_epi8(b, below_e0))));
        const bool last_leads = (lead & 0x8000) != 0;
        if ((cont | lead) != high || cont != ((lead << 1) & 0xFFFF) || (last_leads && (p[i + 16] & 0xC0) != 0x80))
            return i;
        i += last_leads ? 17 : 16;
    }
    return i;
}
#endif

}  // namespace

std::size_t plain_valid_utf8_prefix(const unsigned char* p, std::size_t n) {
    std::size_t i = 0;
    while (i < n) {
        if (p[i] < 0x80) {
            ++i;
            continue;
        }
        const std::size_t size = valid_character(p + i, n - i);
        if (size == 0) return i;
        i += size;
    }
    return i;
}

#if TXTSIEVE_HAVE_SSE2
std::size_t sse2_valid_utf8_prefix(const unsigned char* p, std::size_t n) {
    std::size_t i = 0;
    std::size_t stretch = 32;
    for (;;) {
        const std::size_t from = i;
        i = two_byte_blocks(p, i, n);
        i += sse2_ascii_prefix(p + i, n - i);
        if (i == n) return i;
        // Text with many non-ASCII letters has short ASCII runs between them:
        // the next bytes are taken one by one before scanning in bulk again,
        // more of them each time the bulk scans took nothing (text of three-
        // byte characters, which they do not take), up to 1 KiB.
        stretch = i == from ? std::min<std::size_t>(stretch * 2, 1024) : 32;
        const std::size_t stop = n - i > stretch ? i + stretch : n;
        while (i < stop) {
            if (p[i] < 0x80) {
                // The ASCII up to the next character, sixteen bytes a step.
                if (n - i >= 16) {
                    const auto high = static_cast<unsigned>(_mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i))));
                    i += high == 0 ? 16 : static_cast<std::size_t>(__builtin_ctz(high));
                    continue;
                }
                ++i;
                continue;
            }
            const std::size_t size = valid_character(p + i, n - i);
            if (size == 0) return i;
            i += size;
        }
        if (i >= n) return n;
    }
}
#endif

std::size_t valid_utf8_prefix(const unsigned char* p, std::size_t n) {
#if TXTSIEVE_USE_SSE2
    return sse2_valid_utf8_prefix(p, n);
#else
    return plain_valid_utf8_prefix(p, n);
#endif
}

}  // namespace txtsieve
