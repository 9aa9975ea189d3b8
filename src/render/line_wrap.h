#pragma once

// Lines wrapped at a width in columns, where the Unicode line breaking rules
// allow a break: lines of printable ASCII, tabs, Latin letters and the
// common quotes, dashes and signs by our own walk over a pair table (the
// common case), any other by libunibreak, asked only about the bytes before
// where each line must end. Columns are those of
// tables/column_widths.h, a tab reaching the next multiple of 8. The first
// `hang` columns of a line (its indent and list marker) are never broken
// into, and the lines it wraps into begin with that many spaces; a word
// wider than what is left stands alone on its line. Spaces and tabs where a
// line is broken are dropped.

#include <cstddef>
#include <string>
#include <string_view>

namespace txtsieve::render {

/// The state of one wrapper: the break opportunities of the line at hand.
struct LineWrap {
    std::string breaks;  // per byte of the line: 1 where it may break before that byte, 0 not, 2 not asked yet
    std::string status;  // libunibreak's answers on a window
};

/// How the breaks are found: the fast path and, for a line it does not
/// settle, libunibreak on windows around where the lines end; or its plain
/// twin, libunibreak on the whole line.
enum class WrapWay { fast, whole };

/// Wraps `line` (no line end) at `width` columns into `out`, the lines it
/// makes joined by `eol` and the last without one. With `final` false, the
/// last line it makes is not written: gives the byte of `line` where that
/// line's text begins, to be held with more of it (`line.size()` when all of
/// it went out).
std::size_t wrap_line(LineWrap& w, std::string_view line, int width, int hang, std::string_view eol, bool final,
                      std::string& out);
std::size_t wrap_line_as(LineWrap& w, std::string_view line, int width, int hang, std::string_view eol, bool final,
                         std::string& out, WrapWay way);

/// Where a break may go before each byte, 1 or 0 into `breaks`: the fast
/// path for the lines it settles (gives false for any other; after the
/// spaces a line begins with, which it never breaks), and libunibreak for
/// any line.
bool fast_breaks(std::string_view line, std::string& breaks);
void unibreak_breaks(std::string_view line, std::string& breaks);

/// The columns of `line` from column `column` on: where it ends.
int columns_after(std::string_view line, int column);

}  // namespace txtsieve::render
