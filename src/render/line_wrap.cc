#include "render/line_wrap.h"

#include <linebreak.h>

#include <cstdint>

#include "common/fast_paths.h"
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

void init_unibreak() {
    static const bool initialised = [] {
        init_linebreak();  // fills the library's constant tables, once
        return true;
    }();
    (void)initialised;
}

// The line breaking rules between two printable ASCII characters (and tab),
// with nothing or spaces between them: a pair table, read once from
// libunibreak's answers on two and three characters. On these bytes the
// rules look no further than the last other character before a run of
// spaces, so that the walk over a line needs nothing more (the test that
// holds this path to libunibreak on random lines shows it).
struct AsciiPairs {
    // Bit b of row a: a break is allowed between a and b, directly or after spaces.
    std::uint64_t direct[128][2] = {};
    std::uint64_t spaced[128][2] = {};
};

bool is_table_byte(unsigned char c) { return (c >= 0x20 && c < 0x7F) || c == '\t'; }

const AsciiPairs& ascii_pairs() {
    static const AsciiPairs pairs = [] {
        init_unibreak();
        AsciiPairs p;
        for (int a = 0; a < 128; ++a) {
            for (int b = 0; b < 128; ++b) {
                if (!is_table_byte(static_cast<unsigned char>(a)) || !is_table_byte(static_cast<unsigned char>(b))) continue;
                const char two[2] = {static_cast<char>(a), static_cast<char>(b)};
                const char three[3] = {static_cast<char>(a), ' ', static_cast<char>(b)};
                char status[3];
                set_linebreaks_utf8(reinterpret_cast<const utf8_t*>(two), 2, "en", status);
                if (status[0] == LINEBREAK_ALLOWBREAK) p.direct[a][b / 64] |= std::uint64_t{1} << (b % 64);
                set_linebreaks_utf8(reinterpret_cast<const utf8_t*>(three), 3, "en", status);
                if (status[1] == LINEBREAK_ALLOWBREAK) p.spaced[a][b / 64] |= std::uint64_t{1} << (b % 64);
            }
        }
        return p;
    }();
    return pairs;
}

}  // namespace

// Printable ASCII and tabs, walked with the pair table: the last character
// other than a space, whether spaces came since, and the character at hand
// decide each break.
bool ascii_breaks(std::string_view line, std::string& breaks) {
    for (char c : line)
        if (!is_table_byte(static_cast<unsigned char>(c))) return false;
    // Where the line begins with spaces, the rules of its start are libunibreak's.
    if (line.empty() || line[0] == ' ') return false;
    const AsciiPairs& pairs = ascii_pairs();
    breaks.assign(line.size(), 0);
    auto last = static_cast<unsigned char>(line[0]);
    bool spaces = false;
    for (std::size_t i = 1; i < line.size(); ++i) {
        const auto c = static_cast<unsigned char>(line[i]);
        if (c == ' ') {
            spaces = true;
            continue;
        }
        const std::uint64_t* row = spaces ? pairs.spaced[last] : pairs.direct[last];
        breaks[i] = static_cast<char>((row[c / 64] >> (c % 64)) & 1);
        last = c;
        spaces = false;
    }
    return true;
}

void unibreak_breaks(std::string_view line, std::string& breaks) {
    init_unibreak();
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

std::size_t wrap_line(LineWrap& w, std::string_view line, int width, int hang, std::string_view eol, bool final,
                      std::string& out) {
    const std::size_t n = line.size();
    // No line has more columns than bytes, but for its tabs: most fit at once.
    if (final && n <= static_cast<std::size_t>(width) && line.find('\t') == std::string_view::npos) {
        out.append(line);
        return n;
    }
    // The plain build has libunibreak settle every line, as the fast rules' twin.
    if (TXTSIEVE_PLAIN_PATHS || !ascii_breaks(line, w.breaks)) unibreak_breaks(line, w.breaks);
    std::size_t prefix = 0;  // the bytes of the first `hang` columns, never broken into
    int column = 0;
    for (std::size_t size = 0; prefix < n && column < hang; prefix += size) column = advance(column, decode_at(line, prefix, size));
    std::size_t begin = 0;          // where the line being made begins
    std::size_t visible = prefix;   // where its text ends, less its spaces
    bool continued = false;         // it is not the first: it begins with `hang` spaces
    bool content = false;           // it holds more than the prefix
    const auto put_line = [&](std::size_t end) {
        if (continued) out.append(static_cast<std::size_t>(hang), ' ');
        out.append(line.substr(begin, end - begin));
    };
    for (std::size_t at = prefix; at < n;) {
        std::size_t next = at + 1;  // the segment [at, next) goes up to the next break
        while (next < n && w.breaks[next] == 0) ++next;
        if (!final && next == n) break;  // the line's last segment may go on
        std::size_t end = next;  // less the blanks after it, dropped where the line breaks
        while (end > at && (line[end - 1] == ' ' || line[end - 1] == '\t')) --end;
        int shown = columns_after(line.substr(at, end - at), column);
        if (content && shown > width) {
            put_line(visible);
            out.append(eol);
            begin = at;
            continued = true;
            column = hang;
            shown = columns_after(line.substr(at, end - at), column);
        }
        if (end > at) {
            content = true;
            visible = end;
        }
        column = columns_after(line.substr(end, next - end), shown);
        at = next;
    }
    if (!final) return begin;
    put_line(content ? visible : n);
    return n;
}

}  // namespace txtsieve::render
