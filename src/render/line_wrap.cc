#include "render/line_wrap.h"

#include <linebreak.h>

#include <algorithm>
#include <cstdint>

#include "common/fast_paths.h"
#include "tables/break_pairs.h"
#include "tables/column_widths.h"

namespace txtsieve::render {
namespace {

// The code point at line[i] and its size; a byte that begins no valid
// sequence counts as one character of its own.
char32_t decode_at(std::string_view line, std::size_t i, std::size_t& size) {
    const auto b = static_cast<unsigned char>(line[i]);
    size = 1;
    if (b < 0x80) return b;
    const std::size_t need = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
    if (need == 0 || i + need > line.size()) return 0xFFFD;
    char32_t c = b & (0x7F >> need);
    for (std::size_t k = 1; k < need; ++k) {
        const auto next = static_cast<unsigned char>(line[i + k]);
        if ((next & 0xC0) != 0x80) return 0xFFFD;
        c = c << 6 | (next & 0x3F);
    }
    size = need;
    return c;
}

int advance(int column, char32_t c) { return c == '\t' ? (column / 8 + 1) * 8 : column + tables::column_width(c); }

// libunibreak's index of its properties, built before any thread runs: it
// works without, only slower on characters past Latin.
[[gnu::constructor]] void init_unibreak() { init_linebreak(); }

using tables::kBreakPairs;
using tables::kBreakTableExtras;
constexpr int kTableSize = static_cast<int>(tables::kBreakTableSize);
constexpr int kLatinLetter = kTableSize - 1;  // the column of U+00E9, which stands for the Latin letters

// The column of `c` in the pair table, or -1 for a character the fast path leaves to libunibreak.
int table_index(char32_t c) {
    if (c < 0x80) return (c >= 0x20 && c < 0x7F) || c == '\t' ? static_cast<int>(c) : -1;
    if (c >= 0xC0 && c <= 0x17F && c != 0xD7 && c != 0xF7) return kLatinLetter;
    for (int i = 0; i < kLatinLetter - 128; ++i)
        if (kBreakTableExtras[i] == c) return 128 + i;
    return -1;
}

}  // namespace

// The characters of the table, walked with it: the last character other
// than a space, whether spaces came since, and the character at hand decide
// each break.
bool fast_breaks(std::string_view line, std::string& breaks) {
    // The spaces a line begins with (its indent) are never broken after: the
    // walk begins past them, where libunibreak's rules of a line's start
    // may differ from its own, but no break is taken.
    breaks.assign(line.size(), 0);
    int last = -1;
    bool spaces = false;
    for (std::size_t i = line.find_first_not_of(' '), size = 1; i < line.size(); i += size) {
        const auto b = static_cast<unsigned char>(line[i]);
        int c = b;
        size = 1;
        if (b >= 0x80 || b < 0x20 || b == 0x7F) {
            c = table_index(decode_at(line, i, size));
            if (c < 0) return false;
        }
        if (c == ' ') {
            spaces = true;
            continue;
        }
        if (last >= 0) {
            const std::uint64_t* row = spaces ? kBreakPairs[last].spaced : kBreakPairs[last].direct;
            breaks[i] = static_cast<char>((row[c / 64] >> (c % 64)) & 1);
        }
        last = c;
        spaces = false;
    }
    return true;
}

void unibreak_breaks(std::string_view line, std::string& breaks) {
    breaks.assign(line.size(), 0);
    if (line.empty()) return;
    std::string status(line.size(), 0);
    set_linebreaks_utf8(reinterpret_cast<const utf8_t*>(line.data()), line.size(), "en", status.data());
    // The status of each byte is that of a break after it; a forced one
    // inside the line (a line separator) counts as allowed.
    for (std::size_t i = 0; i + 1 < line.size(); ++i)
        breaks[i + 1] = status[i] == LINEBREAK_ALLOWBREAK || status[i] == LINEBREAK_MUSTBREAK ? 1 : 0;
}

int columns_after(std::string_view line, int column) {
    for (std::size_t i = 0, size = 0; i < line.size(); i += size) column = advance(column, decode_at(line, i, size));
    return column;
}

namespace {

constexpr char kUnknown = 2;  // in breaks: not asked yet

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Makes the breaks before the bytes of (from, to] known: libunibreak on the
// characters from `from` to the one at `to`. A break there depends on the
// characters up to it alone, and `from` begins a character that is neither
// a space nor a mark that joins the one before (or begins the line), so that
// the window tells what the whole line would.
void ask_unibreak(std::string_view line, std::size_t from, std::size_t to, std::string& breaks, std::string& status) {
    std::size_t end = to + 1;
    while (end < line.size() && (static_cast<unsigned char>(line[end]) & 0xC0) == 0x80) ++end;
    status.resize(end - from);
    set_linebreaks_utf8(reinterpret_cast<const utf8_t*>(line.data() + from), end - from, "en", status.data());
    for (std::size_t q = from; q < to; ++q)
        breaks[q + 1] = status[q - from] == LINEBREAK_ALLOWBREAK || status[q - from] == LINEBREAK_MUSTBREAK ? 1 : 0;
}

// A start for a window at or before `at`, not before `floor`: see ask_unibreak.
std::size_t window_start(std::string_view line, std::size_t at, std::size_t floor) {
    while (at > floor) {
        const auto b = static_cast<unsigned char>(line[at]);
        if ((b & 0xC0) != 0x80 && !is_blank(line[at])) {
            std::size_t size = 0;
            if (tables::column_width(decode_at(line, at, size)) != 0) return at;
        }
        --at;
    }
    return floor;
}

constexpr std::size_t kWindow = 48;  // bytes libunibreak is first asked about before a line's end

// The last break in (lo, hi], asking libunibreak back from hi a window at a
// time, no further than `floor` (a break, or the line's start); 0 for none.
std::size_t last_break(LineWrap& w, std::string_view line, std::size_t floor, std::size_t lo, std::size_t hi, std::string& status) {
    for (std::size_t p = hi; p > lo; --p) {
        if (w.breaks[p] == kUnknown) {
            const std::size_t from = window_start(line, p > floor + kWindow ? p - kWindow : floor, floor);
            ask_unibreak(line, from, p, w.breaks, status);
        }
        if (w.breaks[p] == 1) return p;
    }
    return 0;
}

// The first break in (lo, n), or 0.
std::size_t first_break(LineWrap& w, std::string_view line, std::size_t floor, std::size_t lo, std::string& status) {
    for (std::size_t p = lo + 1; p < line.size(); ++p) {
        if (w.breaks[p] == kUnknown) {
            const std::size_t to = std::min(line.size() - 1, p + kWindow);
            ask_unibreak(line, window_start(line, p - 1, floor), to, w.breaks, status);
        }
        if (w.breaks[p] == 1) return p;
    }
    return 0;
}

}  // namespace

// Each line made runs from a break (or the line's start) to the last break
// before its first character that ends past the width, or, where there is
// none, to the first break after it: the longest run that fits.
std::size_t wrap_line_as(LineWrap& w, std::string_view line, int width, int hang, std::string_view eol, bool final,
                         std::string& out, WrapWay way) {
    const std::size_t n = line.size();
    // No line has more columns than bytes, but for its tabs: most fit at once.
    if (final && n <= static_cast<std::size_t>(width) && line.find('\t') == std::string_view::npos) {
        out.append(line);
        return n;
    }
    if (way == WrapWay::whole || TXTSIEVE_PLAIN_PATHS) {
        unibreak_breaks(line, w.breaks);
    } else if (!fast_breaks(line, w.breaks)) {
        w.breaks.assign(n, kUnknown);
    }
    std::size_t at = 0;  // the prefix: the first `hang` columns, never broken into
    int column = 0;
    for (std::size_t size = 0; at < n && column < hang; at += size) column = advance(column, decode_at(line, at, size));
    std::size_t begin = 0;         // where the line being made begins
    std::size_t content = at;      // where its text after the prefix begins
    bool continued = false;        // it is not the first: it begins with `hang` spaces
    const auto put_line = [&](std::size_t end) {
        while (end > content && is_blank(line[end - 1])) --end;
        if (continued) out.append(static_cast<std::size_t>(hang), ' ');
        out.append(line.substr(begin, end - begin));
    };
    for (;;) {
        // The first character past the width that is not a blank.
        std::size_t over = n;
        for (std::size_t size = 0; at < n; at += size) {
            column = advance(column, decode_at(line, at, size));
            if (column > width && !is_blank(line[at])) {
                over = at;
                break;
            }
        }
        if (over == n) break;
        std::size_t cut = last_break(w, line, begin, content, over, w.status);
        // No break with text before it: the word stands alone, up to the next break.
        if (cut != 0 && line.substr(content, cut - content).find_first_not_of(" \t") == std::string_view::npos) cut = 0;
        if (cut == 0) cut = first_break(w, line, begin, over, w.status);
        if (cut == 0) break;
        put_line(cut);
        out.append(eol);
        begin = content = at = cut;
        continued = true;
        column = hang;
    }
    if (!final) return begin;
    if (continued) out.append(static_cast<std::size_t>(hang), ' ');
    out.append(line.substr(begin));
    return n;
}

std::size_t wrap_line(LineWrap& w, std::string_view line, int width, int hang, std::string_view eol, bool final,
                      std::string& out) {
    return wrap_line_as(w, line, width, hang, eol, final, out, WrapWay::fast);
}

}  // namespace txtsieve::render
