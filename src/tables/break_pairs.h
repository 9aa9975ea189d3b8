#pragma once

// The pair table of the line breaking rules on the characters --width's
// fast path takes: printable ASCII, the tab, and kBreakTableExtras past
// them (the last standing for the Latin letters of U+00C0 to U+017F).
// Generated from libunibreak by make_break_pairs.py.

#include <cstddef>
#include <cstdint>

namespace txtsieve::tables {

inline constexpr std::size_t kBreakTableWords = 3;

struct BreakPairRow {
    // Bit b of word b / 64: a break is allowed between this character and b,
    // directly, and with spaces between.
    std::uint64_t direct[kBreakTableWords];
    std::uint64_t spaced[kBreakTableWords];
};

#include "tables/break_pairs.inc"

inline constexpr std::size_t kBreakTableSize = 128 + sizeof kBreakTableExtras / sizeof kBreakTableExtras[0];
static_assert(sizeof kBreakPairs / sizeof kBreakPairs[0] == kBreakTableSize, "a row for every character of the table");
static_assert(kBreakTableSize <= 64 * kBreakTableWords);
static_assert(kBreakTableExtras[kBreakTableSize - 129] == 0xE9, "the Latin letters' column last");
static_assert(((kBreakPairs['a'].spaced[1] >> ('b' - 64)) & 1) == 1 && ((kBreakPairs['a'].direct[1] >> ('b' - 64)) & 1) == 0,
              "words break at spaces alone");

}  // namespace txtsieve::tables
