#pragma once

// The columns a character takes on a terminal: two for wide and fullwidth
// (East Asian) characters, none for combining marks and zero width format
// characters, one for every other, ambiguous ones too.

#include <cstddef>
#include <cstdint>

namespace txtsieve::tables {

struct ColumnRun {
    char32_t first;
    char32_t last;
    std::uint8_t columns;
};

inline constexpr ColumnRun kColumnRuns[] = {
#include "tables/column_widths.inc"
};

inline constexpr std::size_t kColumnRunCount = sizeof kColumnRuns / sizeof kColumnRuns[0];
static_assert(kColumnRunCount == 468, "run make_column_widths.py again and update the count");
static_assert([] {
    for (std::size_t i = 0; i < kColumnRunCount; ++i) {
        if (kColumnRuns[i].first > kColumnRuns[i].last || kColumnRuns[i].columns == 1) return false;
        if (i > 0 && kColumnRuns[i - 1].last >= kColumnRuns[i].first) return false;
    }
    return true;
}(), "runs sorted, disjoint, and never one column");

/// The columns of `c` (a control character counts one; the caller treats tabs).
constexpr int column_width(char32_t c) {
    if (c < 0x300) return 1;  // Latin, before the first combining mark
    std::size_t lo = 0, hi = kColumnRunCount;
    while (lo < hi) {
        const std::size_t mid = (lo + hi) / 2;
        if (kColumnRuns[mid].last < c) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return lo < kColumnRunCount && kColumnRuns[lo].first <= c ? kColumnRuns[lo].columns : 1;
}

}  // namespace txtsieve::tables
