#pragma once

// The text writer's look at up to sixteen bytes of text at once: which are
// white space and which are blanks, as bits, from which runs of words are
// settled without a loop.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/fast_paths.h"

#if TXTSIEVE_HAVE_SSE2
#include <emmintrin.h>
#endif

namespace txtsieve::html {

/// Bit i set where byte i is white space (`space`: blank, tab, LF, FF, CR),
/// or a blank (`blank`).
struct SpaceBits {
    std::uint64_t space, blank;
};

inline bool operator==(SpaceBits a, SpaceBits b) { return a.space == b.space && a.blank == b.blank; }

/// The bits of the n <= 16 bytes at p.
namespace detail {
// Bit 0 white space, bit 1 a blank, for each byte.
inline constexpr auto kSpaceClass = [] {
    std::array<std::uint8_t, 256> classes{};
    for (const char c : {' ', '\t', '\n', '\f', '\r'}) classes[static_cast<unsigned char>(c)] = 1;
    classes[' '] = 3;
    return classes;
}();
}  // namespace detail

inline SpaceBits plain_space_bits(const char* p, std::size_t n) {
    // By a table, not by comparisons: no branch on the bytes, which no
    // predictor guesses.
    SpaceBits b{0, 0};
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t k = detail::kSpaceClass[static_cast<unsigned char>(p[i])];
        b.space |= (k & 1) << i;
        b.blank |= (k >> 1) << i;
    }
    return b;
}

#if TXTSIEVE_HAVE_SSE2
inline SpaceBits sse2_space_bits(__m128i bytes) {
    // \t \n \f \r are 9 to 13 less the vertical tab.
    const __m128i from_tab = _mm_sub_epi8(bytes, _mm_set1_epi8('\t'));
    const __m128i tab_to_cr = _mm_cmpeq_epi8(_mm_min_epu8(from_tab, _mm_set1_epi8('\r' - '\t')), from_tab);
    const __m128i line_space = _mm_andnot_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\v')), tab_to_cr);
    const __m128i blank = _mm_cmpeq_epi8(bytes, _mm_set1_epi8(' '));
    return {static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_or_si128(line_space, blank))),
            static_cast<std::uint32_t>(_mm_movemask_epi8(blank))};
}

/// The bits of the sixteen bytes at p.
inline SpaceBits sse2_space_bits(const char* p) { return sse2_space_bits(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))); }

#if defined(__SIZEOF_INT128__)
#define TXTSIEVE_HAVE_SHORT_TEXT 1
/// Sixteen bytes in a pair of registers, the first lowest.
__extension__ using Bytes16 = unsigned __int128;

/// The n <= 16 bytes at p, zeros past them, read in a few loads that stay
/// within them and no loop: most texts are that short.
inline Bytes16 load_short(const char* p, std::size_t n) {
    std::uint64_t low = 0, high = 0;
    if (n >= 8) {
        std::memcpy(&low, p, 8);
        // Bytes 8 to n - 1 from the last eight, the ones before them shifted out.
        if (n > 8) {
            std::memcpy(&high, p + n - 8, 8);
            high >>= 8 * (16 - n);
        }
    } else if (n >= 4) {
        std::uint32_t first, last;
        std::memcpy(&first, p, 4);
        std::memcpy(&last, p + n - 4, 4);
        low = first | std::uint64_t{last} << 8 * (n - 4);  // the bytes both hold are the same
    } else if (n > 0) {
        const auto byte = [p](std::size_t i) { return std::uint64_t{static_cast<unsigned char>(p[i])} << 8 * i; };
        low = byte(0) | byte(n / 2) | byte(n - 1);
    }
    return Bytes16{high} << 64 | low;
}

inline __m128i to_vector(Bytes16 bytes) {
    return _mm_set_epi64x(static_cast<long long>(bytes >> 64), static_cast<long long>(bytes));
}

/// The zeros past a short text are neither white space nor blanks.
inline SpaceBits sse2_space_bits(Bytes16 bytes) { return sse2_space_bits(to_vector(bytes)); }

/// The bits of the n < 16 bytes at p, read within them.
inline SpaceBits sse2_space_bits_short(const char* p, std::size_t n) { return sse2_space_bits(load_short(p, n)); }

/// True when the bytes hold a CR or LF.
inline bool has_line_end(Bytes16 bytes) {
    const __m128i v = to_vector(bytes);
    return _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\r')))) != 0;
}
#endif
#endif

#if !defined(TXTSIEVE_HAVE_SHORT_TEXT)
#define TXTSIEVE_HAVE_SHORT_TEXT 0
#endif

}  // namespace txtsieve::html
