/*
 * Turns a page's open, text, void-element and close events into Markdown. `w` points at the writer
 * in use: the page's own, or that of the table cell being filled. Text goes through text(), which
 * first calls begin_inline to settle what earlier events left undecided (a held '!' or '&',
 * closing delimiters, a hard break, marks not yet opened) and then escapes the text by its place
 * on the line. Code spans, code blocks and pipe tables are held until their end or a size limit,
 * since their fences and shape depend on their content. markdown_renderer_reset comes before a
 * page, and finish() writes what is still held after it.
 */
#include "render/markdown_renderer.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "streams/char_class.h"

namespace txtsieve::render {
namespace {

using html::El;
using Kind = MarkdownRenderer::Kind;
using MarkState = MarkdownRenderer::MarkState;
using TableMode = MarkdownRenderer::TableMode;

constexpr std::uint32_t kBlockFlags = html::el::kBlock | html::el::kParagraph | html::el::kList | html::el::kPre;

// The elements whose opening and closing begin a line of their own.
constexpr bool breaks_lines(html::El id, std::uint32_t flags) {
    using html::El;
    // The flags cover the elements that the parser marks as blocks; the four named here lack a
    // fitting flag or are matched by id regardless, and get a line of their own too.
    return (flags & kBlockFlags) != 0 || id == El::li || id == El::dd || id == El::option || id == El::optgroup;
}

// --- Characters, as CommonMark's delimiter rules class them ---

// The first and last character of UTF-8 text; a broken sequence reads as U+FFFD.
char32_t first_char(std::string_view s) {
    // Bytes are read unsigned, since a plain char may be negative above 0x7F and would fail the
    // range tests below.
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    if (s.empty()) return 0;
    if (b(0) < 0x80) return b(0);
    const std::size_t n = b(0) >= 0xF0 ? 4 : b(0) >= 0xE0 ? 3 : 2;
    if (s.size() < n) return 0xFFFD;
    // Keeps the payload bits of the lead byte: 0x7F >> 3 is 0x0F for a three-byte character. E2 80
    // 9C gives 2, then 0x80, then 0x201C, a left quotation mark.
    char32_t c = b(0) & (0x7F >> n);
    for (std::size_t i = 1; i < n; ++i) c = c << 6 | (b(i) & 0x3F);
    return c;
}

char32_t last_char(std::string_view s) {
    // Steps back over at most three continuation bytes, the most a UTF-8 character has, so that i
    // - 1 is its lead byte. Reaching 0 in a text that is not empty means there was no lead byte.
    std::size_t i = s.size();
    while (i > 0 && (static_cast<unsigned char>(s[i - 1]) & 0xC0) == 0x80 && s.size() - i < 3) --i;
    if (i == 0) return s.empty() ? 0 : 0xFFFD;
    return first_char(s.substr(i - 1));
}

// 0 stands for a line's start, which counts as white space.
bool is_space_char(char32_t c) {
    // Beyond the ASCII controls these are Unicode's space separators, so a no-break space also
    // counts as white space beside a delimiter.
    return c == 0 || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_punctuation_char(char32_t c) {
    if (c < 0x80) return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') || (c >= '{' && c <= '~');
    // A chosen part of the punctuation beyond ASCII. A character outside these ranges is treated
    // like a letter by the flanking tests.
    return c == 0xA1 || c == 0xA7 || c == 0xAB || c == 0xB6 || c == 0xB7 || c == 0xBB || c == 0xBF ||
           (c >= 0x2010 && c <= 0x2027) || (c >= 0x2030 && c <= 0x205E) || (c >= 0x3001 && c <= 0x3003) ||
           (c >= 0x3008 && c <= 0x3011) || (c >= 0xFF01 && c <= 0xFF0F);
}

// Whether a run of * between `before` and `after` can open emphasis.
constexpr bool is_decimal(char c) { return c >= '0' && c <= '9'; }

bool left_flanking(char32_t before, char32_t after) {
    // Before a letter a run opens whatever precedes it. Before punctuation it needs a space, a
    // line's start or punctuation ahead of it: " **(x" opens, while "a**(x" does not.
    return !is_space_char(after) && (!is_punctuation_char(after) || is_space_char(before) || is_punctuation_char(before));
}

std::size_t skip_spaces(std::string_view s, std::size_t i = 0) {
    while (i < s.size() && is_html_space(s[i])) ++i;
    // Equals s.size() when nothing but white space is left, which callers use as their test for
    // blank text.
    return i;
}

// White space collapsed to single spaces, and trimmed.
void append_collapsed(std::string& out, std::string_view s) {
    // Most titles and alts are words with single spaces: taken whole.
    if (!s.empty() && !is_html_space(s.front()) && !is_html_space(s.back()) &&
        std::none_of(s.begin(), s.end(), [](char c) { return is_html_space(c) && c != ' '; }) &&
        s.find("  ") == std::string_view::npos) {
        out += s;
        return;
    }
    // The slow path writes a space just before the next visible character, so trailing white space
    // is dropped. Leading white space is dropped because `out` is empty at the call, and callers
    // must keep to that: "  a \n b " becomes "a b".
    bool space = false;
    for (char c : s) {
        if (is_html_space(c)) {
            space = true;
            continue;
        }
        if (space && !out.empty()) out += ' ';
        space = false;
        out += c;
    }
}

// Reads leading white space, a sign and digits, and ignores what follows: "3px" gives 3, while
// "px" gives no value.
std::optional<std::int64_t> parse_integer(std::string_view s) {
    std::size_t i = skip_spaces(s);
    bool negative = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
    if (i >= s.size() || !is_decimal(s[i])) return std::nullopt;
    // Digits stop being added once the value has reached 2^40, so the result stays near 10^13 at
    // most and the multiplication can't overflow, however long the attribute is.
    std::int64_t value = 0;
    for (; i < s.size() && is_decimal(s[i]); ++i)
        if (value < (std::int64_t{1} << 40)) value = value * 10 + (s[i] - '0');
    return negative ? -value : value;
}

int heading_level(El id) {
    switch (id) {
    case El::h1: return 1;
    case El::h2: return 2;
    case El::h3: return 3;
    case El::h4: return 4;
    case El::h5: return 5;
    case El::h6: return 6;
    // 0 also serves callers as the test for "not a heading".
    default: return 0;
    }
}

// The X of a class language-X or lang-X, cut at what an info string may not hold.
std::string language_of(const html::Token& t) {
    const html::Attribute* cls = html::find_attribute(t, "class");
    if (!cls) return {};
    std::string_view v = cls->value;
    while (!v.empty()) {
        // Takes the class names one by one; for "hljs language-c++" the first word matches neither
        // lead and the second gives "c++".
        const std::size_t start = skip_spaces(v);
        std::size_t end = start;
        while (end < v.size() && !is_html_space(v[end])) ++end;
        std::string_view word = v.substr(start, end - start);
        v.remove_prefix(end);
        for (std::string_view lead : {std::string_view("language-"), std::string_view("lang-")}) {
            // A bare "language-" with nothing after it is no language either, hence <= and not <.
            if (word.size() <= lead.size() || word.substr(0, lead.size()) != lead) continue;
            std::string lang;
            for (char c : word.substr(lead.size())) {
                // A backtick can't stand in the info string of a backtick fence, a control could
                // end the line, and a backslash would begin an escape.
                if (c == '`' || static_cast<unsigned char>(c) < 0x20 || c == '\\') break;
                lang += c;
            }
            return lang;
        }
    }
    return {};
}

std::string_view line_end(const MarkdownRenderer& r) { return r.crlf ? "\r\n" : "\n"; }

// The bytes a link's destination or title may need escaped: controls and
// space, < > \ ( ) " | and DEL.
constexpr auto kUrlSpecial = [] {
    // Indexed by unsigned byte and built at compile time. Bytes from 0x80 up stay false, so UTF-8
    // in a URL is copied as it is.
    std::array<bool, 256> t{};
    for (int c = 0; c <= ' '; ++c) t[static_cast<std::size_t>(c)] = true;
    for (char c : std::string_view("<>\\()\"|\x7F")) t[static_cast<unsigned char>(c)] = true;
    return t;
}();

bool has_url_special(std::string_view s) {
    for (char c : s)
        if (kUrlSpecial[static_cast<unsigned char>(c)]) return true;
    return false;
}

// A link's destination, bare or in angle brackets, and its title.
void append_destination(std::string& out, std::string_view url, std::string_view title, bool cell) {
    // The common case, nothing to escape, is copied whole.
    if (!url.empty() && !has_url_special(url) && !has_url_special(title)) {
        out += url;
        if (title.empty()) return;
        out += " \"";
        out += title;
        out += '"';
        return;
    }
    // A bare destination can't hold white space or angle brackets, and an empty one is written as
    // <> so that a title after it is not taken for the destination.
    const bool angle = url.empty() || std::any_of(url.begin(), url.end(), [](char c) {
        return static_cast<unsigned char>(c) <= ' ' || c == '<' || c == '>';
    });
    if (angle) out += '<';
    // The runs between the bytes the table marks go whole.
    for (std::size_t at = 0; at < url.size();) {
        std::size_t end = at;
        while (end < url.size() && !kUrlSpecial[static_cast<unsigned char>(url[end])]) ++end;
        out.append(url, at, end - at);
        if (end == url.size()) break;
        at = end + 1;
        const char c = url[end];
        const auto u = static_cast<unsigned char>(c);
        // Controls are percent-encoded, as a backslash can't escape them: a tab comes out as %09.
        // A plain space is left alone, the angle brackets being there to hold it.
        if (u < ' ' || u == 0x7F) {  // no line may end inside it
            static constexpr char kHex[] = "0123456789ABCDEF";
            out += '%';
            out += kHex[u >> 4];
            out += kHex[u & 15];
            continue;
        }
        // What needs a backslash depends on the form. In "a(b" the parenthesis is escaped, in "<a
        // (b>" it is not, but there < and > would be. In a cell a bare | would end the cell.
        if (c == '\\' || (angle ? c == '<' || c == '>' : c == '(' || c == ')') || (cell && c == '|')) out += '\\';
        out += c;
    }
    if (angle) out += '>';
    if (title.empty()) return;
    out += " \"";
    for (char c : title) {
        // Only the quote that ends the title, the backslash and, in a cell, the pipe matter here;
        // parentheses and angle brackets are plain inside quotes.
        if (c == '"' || c == '\\' || (cell && c == '|')) out += '\\';
        out += c;
    }
    out += '"';
}

// --- Inline markup ---

constexpr std::string_view delimiter(Kind k) { return k == Kind::em ? "*" : k == Kind::strong ? "**" : "["; }

// The held '!' or '&' that ended the last text, now that what follows it is
// known: escaped before a link's '[' or, for '&', a letter, digit or '#'.
void flush_pending(MarkdownRenderer& r, char32_t next) {
    if (r.pending == 0) return;
    // The test on 0x80 keeps characters beyond ASCII away from is_alnum. With "&" held and a text
    // "amp;" following, `next` is 'a' and "\&" is written.
    const bool escape = r.pending == '!' ? next == '[' : next == '#' || (next < 0x80 && is_alnum(static_cast<int>(next)));
    const char bytes[2] = {'\\', r.pending};
    text_put(*r.w, escape ? std::string_view(bytes, 2) : std::string_view(bytes + 1, 1));
    r.pending = 0;
    // The held byte now follows whatever digits began the line, so a later '.' can't make a list
    // marker of them.
    r.line_digits = -1;
}

void flush_closing(MarkdownRenderer& r) {
    // The held character stands before the closers, so it goes out first; a following '*' is no
    // reason to escape it.
    flush_pending(r, '*');
    if (r.closing.empty()) return;
    text_put(*r.w, r.closing);
    r.line_digits = -1;
    r.closing.clear();
    r.closers.clear();
    // For the flanking tests any closer is just punctuation, so '*' does for the ')' of a link as
    // well.
    r.last = '*';
}

// Queues the closer rather than writing it, as begin_inline may yet cancel it. `closing` and
// `closers` must stay in step: the same delimiters in the same order, innermost first, each with
// the place of its opener.
void put_closer(MarkdownRenderer& r, const MarkdownRenderer::Mark& m) {
    const Kind k = m.kind;
    if (k == Kind::link) {
        r.closing += "](";
        // The URL and title are read when the link closes, so link_url and link_title have to keep
        // their values from the opening of the link until here.
        append_destination(r.closing, r.link_url, r.link_title, r.in_cell);
        r.closing += ')';
    } else {
        r.closing += delimiter(k);
    }
    r.closers.push_back({k, m.at, m.flushes});
}

// Takes back the opener written at `at` of `size` bytes, if still in the
// buffer; the positions of openers after it move with what follows.
void take_back(MarkdownRenderer& r, std::size_t at, std::uint64_t flushes, std::size_t size) {
    TextWriter& w = *r.w;
    // An offset holds only while the writer's flush count is the one noted with it. After a flush
    // the bytes are gone from the buffer, and nothing is moved.
    if (flushes != w.flushes || at + size > w.out_size) return;
    std::memmove(w.out.data() + at, w.out.data() + at + size, w.out_size - at - size);
    w.out_size -= size;
    // With ** at 10 and * at 12, taking back the first moves the second to 10, and its record must
    // follow or a later removal would cut into the text.
    for (MarkdownRenderer::Mark& m : r.marks)
        if (m.state == MarkState::written && m.flushes == flushes && m.at > at) m.at -= size;
    for (MarkdownRenderer::Closer& c : r.closers)
        if (c.flushes == flushes && c.at > at) c.at -= size;
}

// Closing delimiters after punctuation and before a letter would not close:
// their openers are taken back instead, and the spans left plain.
bool take_back_unclosed(MarkdownRenderer& r, char32_t next) {
    // In "**Note:**this" the closer stands between ':' and 't', where CommonMark doesn't let it
    // close. A space or punctuation next, or a letter before, leaves it able to.
    if (!is_punctuation_char(r.last) || is_space_char(next) || is_punctuation_char(next)) return false;
    if (std::any_of(r.closers.begin(), r.closers.end(), [](const MarkdownRenderer::Closer& c) { return c.kind == Kind::link; }))
        return false;
    // Outermost first: the openers stand in that order, and each moves those after it.
    for (std::size_t i = r.closers.size(); i-- > 0;) {
        // A reference and not a copy: take_back changes the offsets of the closers still to come,
        // and this must read the changed one.
        const MarkdownRenderer::Closer& c = r.closers[i];
        take_back(r, c.at, c.flushes, delimiter(c.kind).size());
    }
    r.closing.clear();
    r.closers.clear();
    return true;
}

// Every written mark is closed, to be opened again before the next text:
// a block boundary or a cell's end is met inside it.
void write_code_span(MarkdownRenderer& r);

void close_marks(MarkdownRenderer& r) {
    // A finished span stands inside the marks open around it, so it is written before their
    // closers are queued.
    if (r.code_done) write_code_span(r);
    // Backwards, because the innermost mark is last in the list and has to close first.
    for (std::size_t i = r.marks.size(); i-- > 0;) {
        if (r.marks[i].state == MarkState::written) put_closer(r, r.marks[i]);
        // A mark skipped for its surroundings gets another chance in the next block. One in the
        // state never, a link without a usable target, stays as it is.
        if (r.marks[i].state != MarkState::never) r.marks[i].state = MarkState::pending;  // opened again after the block
    }
    flush_closing(r);
}

void end_mark(MarkdownRenderer& r, Kind k) {
    // code_marks is the number of marks open when the span ended. If the mark ending now is among
    // them, the span lies inside it and must come before its closer; a mark opened later leaves
    // the span waiting.
    if (r.code_done && r.marks.size() <= r.code_marks) write_code_span(r);  // a mark around the span
    // Ends the innermost mark alone; when that is of another kind the list is left unchanged.
    if (r.marks.empty() || r.marks.back().kind != k) return;
    // A mark still pending or skipped has no opener in the output, so <b></b> leaves nothing
    // behind.
    if (r.marks.back().state == MarkState::written) put_closer(r, r.marks.back());
    r.marks.pop_back();
}

void fall_back(MarkdownRenderer& r);

// Before content whose first character is `first`: closing delimiters go
// out (or, where the same span opens again at once, neither does), then an
// owed hard break, then the marks not yet opened, of the first `limit`.
void begin_inline(MarkdownRenderer& r, char32_t first, std::size_t limit) {
    if (r.in_cell && r.cell_block_closed) {
        // More after a cell's paragraph: the table is no pipe table.
        fall_back(r);
        // fall_back has made the page's writer current, so the break goes there. `w` is bound
        // further down for the same reason: bound earlier it would still name the cell's writer.
        r.block_break(2);
        limit = std::min(limit, r.marks.size());
    }
    if (r.code_done) write_code_span(r);
    TextWriter& w = *r.w;
    // Finds the first mark waiting to be opened, the outermost of them; it decides what the next
    // written character will be.
    std::size_t i = 0;
    while (i < limit && r.marks[i].state != MarkState::pending) ++i;
    if (r.pending != 0) {
        // What will follow it: a closer, a line end, a space, an opener or the content.
        const bool link_next = std::any_of(r.marks.begin() + static_cast<std::ptrdiff_t>(i),
                                           r.marks.begin() + static_cast<std::ptrdiff_t>(limit),
                                           [](const MarkdownRenderer::Mark& m) { return m.kind == Kind::link && m.state == MarkState::pending; });
        const bool apart = !r.closing.empty() || r.hard_break || w.owed_space || w.flow.owed_lines > 0;
        // Anything that comes between counts as a space, which escapes nothing. A '!' directly
        // before a link's '[' must be escaped, or the link would read as an image.
        flush_pending(r, apart ? U' ' : link_next ? U'[' : i < limit ? U'*' : first);
    }
    if (!r.closing.empty()) {
        // Closers can be cancelled just when the new content would touch them, with no space, line
        // end or hard break in between.
        const bool glued = w.flow.line_open && w.flow.owed_lines == 0 && !w.owed_space && !r.hard_break;
        while (glued && i < limit && !r.closers.empty() && r.closers.back().kind != Kind::link &&
               r.closers.back().kind == r.marks[i].kind) {
            // A byte at a time: GCC 12 takes a shrinking resize here for an overlapping copy.
            for (std::size_t k = delimiter(r.marks[i].kind).size(); k > 0; --k) r.closing.pop_back();
            // For <b>a</b><b>b</b> the queued ** is dropped and the new mark inherits the first
            // opener, giving **ab** in place of **a****b**. The back of `closers` is the
            // outermost, which pairs with the outermost pending mark.
            r.marks[i].at = r.closers.back().at;
            r.marks[i].flushes = r.closers.back().flushes;
            r.closers.pop_back();
            r.marks[i++].state = MarkState::written;
        }
        // With a mark still to open, the next character is a delimiter and not `first`, and the
        // closers can stand. Otherwise they are either withdrawn with their openers or written,
        // before any hard break.
        if (!(glued && i == limit && take_back_unclosed(r, first))) flush_closing(r);
    }
    if (r.hard_break) {
        // The backslash goes after the closers and directly before the line end, where CommonMark
        // reads it as a hard break.
        r.hard_break = false;
        text_put(w, "\\");
        text_break(w, 1);
    }
    if (i == limit) return;
    // Read before text_pay_owed, which settles these debts: an owed space, line or marker means
    // the opener follows white space, whatever the last character was.
    const bool space = !(w.flow.line_open && w.flow.owed_lines == 0) || w.owed_space || !w.marker.empty();
    // Paid before the offsets below are noted, so that `at` is the opener's own first byte and not
    // that of a space or marker.
    text_pay_owed(w);
    char32_t before = space ? U' ' : r.last;
    bool wrote = false;
    while (i < limit) {
        if (r.marks[i].state != MarkState::pending) {
            ++i;
            continue;
        }
        // A link's bracket has no flanking rule and is written without a test; it then counts as
        // punctuation before the delimiters that follow.
        if (r.marks[i].kind == Kind::link) {
            r.marks[i].at = w.out_size;
            r.marks[i].flushes = w.flushes;
            text_put(w, "[");
            r.marks[i++].state = MarkState::written;
            before = '[';
            wrote = true;
            continue;
        }
        // A run of emphasis delimiters opens as one, by what stands around it.
        std::size_t end = i;
        while (end < limit && r.marks[end].kind != Kind::link) ++end;
        const bool opens = left_flanking(before, end < limit ? U'[' : first);
        for (; i < end; ++i) {
            if (r.marks[i].state != MarkState::pending) continue;
            // Where the run could not open, its marks are skipped and the text stays plain: no
            // opener is written, and so end_mark queues no closer.
            r.marks[i].state = opens ? MarkState::written : MarkState::skipped;
            if (!opens) continue;
            r.marks[i].at = w.out_size;
            r.marks[i].flushes = w.flushes;
            text_put(w, delimiter(r.marks[i].kind));
        }
        if (opens) before = '*';
        wrote |= opens;
    }
    r.last = before;
    if (wrote) r.line_digits = -1;
}

void begin_inline(MarkdownRenderer& r, char32_t first) { begin_inline(r, first, r.marks.size()); }

// --- Code spans ---

void write_code_span(MarkdownRenderer& r) {
    std::string_view s = r.code_held;
    // One space at either end of the held text is moved outside the backticks: "a<code> b
    // </code>c" becomes "a `b` c".
    const bool lead = !s.empty() && s.front() == ' ';
    const bool trail = !s.empty() && s.back() == ' ';
    if (lead) s.remove_prefix(1);
    if (trail && !s.empty()) s.remove_suffix(1);
    // Cleared before begin_inline is called below, which would otherwise find the flag set and
    // come back here without end.
    r.code_done = false;
    // A span of nothing but white space leaves a space between its neighbours, and no backticks.
    if (s.empty()) {
        if (lead || trail) text_space(*r.w);
        r.code_held.clear();
        return;
    }
    if (lead) text_space(*r.w);
    // The fence must be longer than the longest run of backticks inside: "a``b" has a run of 2 and
    // gets three on either side.
    std::size_t longest = 0;
    for (std::size_t at = s.find('`'); at != std::string_view::npos; at = s.find('`', at)) {
        const std::size_t end = std::min(s.find_first_not_of('`', at), s.size());
        longest = std::max(longest, end - at);
        at = end;
    }
    // Marks opened since the span ended stand after it.
    begin_inline(r, '`', r.code > 0 ? r.marks.size() : std::min(r.code_marks, r.marks.size()));
    text_pay_owed(*r.w);
    std::string out(longest + 1, '`');
    // A backtick at an edge would merge with the fence, so a space is put on both sides: "`x" is
    // written as "`` `x ``". Markdown readers strip that pair again.
    const bool pad = s.front() == '`' || s.back() == '`';
    if (pad) out += ' ';
    // in_cell is read after begin_inline, which may have turned the table into paragraphs, where
    // no pipe needs escaping.
    if (!r.in_cell || s.find('|') == std::string_view::npos) {
        out += s;
    } else {
        // A pipe table is split into cells before its code spans are read, so a | ends the cell
        // even between backticks.
        for (char c : s) {
            if (c == '|') out += '\\';
            out += c;
        }
    }
    if (pad) out += ' ';
    out.append(longest + 1, '`');
    text_put(*r.w, out);
    r.last = '`';
    r.line_digits = -1;
    if (trail) text_space(*r.w);
    // `s` is a view into code_held, so the buffer can be emptied only after its last use.
    r.code_held.clear();
}

// --- Code blocks ---

int fence_for(std::string_view s) {
    // A line that begins, after at most three spaces, with as many backticks as the fence could
    // close the block. The fence is one longer than the longest such run, and at least three: a
    // line of "````" calls for five.
    std::size_t longest = 0;
    for (std::size_t at = 0; at <= s.size();) {
        std::size_t i = at, spaces = 0;
        while (i < s.size() && s[i] == ' ' && spaces < 3) ++i, ++spaces;
        std::size_t run = 0;
        while (i < s.size() && s[i] == '`') ++i, ++run;
        longest = std::max(longest, run);
        const std::size_t lf = s.find('\n', at);
        if (lf == std::string_view::npos) break;
        at = lf + 1;
    }
    return static_cast<int>(std::max<std::size_t>(3, longest + 1));
}

void stream_code(MarkdownRenderer& r, std::string_view data) {
    while (!data.empty()) {
        const std::size_t lf = data.find('\n');
        const std::string_view piece = data.substr(0, lf);
        if (!piece.empty()) {
            // Line ends are counted and written when more text comes, each followed by the
            // containers' prefix. Those at the end of the block are thus never written, and
            // end_code_block adds the one the closing fence needs.
            for (; r.pre_newlines > 0; --r.pre_newlines) {
                text_put(r.writer, line_end(r));
                text_put(r.writer, r.writer.prefix);
            }
            text_put(r.writer, piece);
        }
        if (lf == std::string_view::npos) break;
        ++r.pre_newlines;
        data.remove_prefix(lf + 1);
    }
}

void start_code_stream(MarkdownRenderer& r) {
    r.pre_fence = fence_for(r.pre_held);
    text_pay_owed(r.writer);
    text_put(r.writer, std::string(static_cast<std::size_t>(r.pre_fence), '`'));
    text_put(r.writer, r.pre_lang);
    // The line end after the opening fence is owed like the others, and goes out with the first
    // code that has text.
    r.pre_newlines = 1;
    r.pre_streaming = true;
    stream_code(r, r.pre_held);
    r.pre_held.clear();
}

void pre_text(MarkdownRenderer& r, std::string_view data) {
    if (r.pre_streaming) return stream_code(r, data);
    r.pre_held += data;
    // Held up to the limit so that the fence can be chosen from the content and a blank block can
    // vanish whole; beyond it the code goes straight to the writer.
    if (r.pre_held.size() > kMaxHeldCode) start_code_stream(r);
}

// A block boundary inside a code block ends its line.
void pre_line_break(MarkdownRenderer& r) {
    // While held, the last byte tells whether a line is open; once streaming, the unwritten line
    // ends do.
    const bool at_line_start = r.pre_streaming ? r.pre_newlines > 0 : r.pre_held.empty() || r.pre_held.back() == '\n';
    if (!at_line_start) pre_text(r, "\n");
}

void end_code_block(MarkdownRenderer& r) {
    if (!r.pre_streaming) {
        // A block of white space alone leaves no trace, not even its fences.
        if (skip_spaces(r.pre_held) == r.pre_held.size()) {
            r.pre_held.clear();
            return;
        }
        start_code_stream(r);
    }
    text_put(r.writer, line_end(r));
    text_put(r.writer, r.writer.prefix);
    text_put(r.writer, std::string(static_cast<std::size_t>(r.pre_fence), '`'));
    r.pre_streaming = false;
    // Line ends counted at the end of the code are dropped here.
    r.pre_newlines = 0;
    r.pre_lang.clear();
}

// --- Containers: list items, block quotes, and headings' markers ---

void push_container(MarkdownRenderer& r, std::string_view marker, std::string_view continuation) {
    TextWriter& w = r.writer;
    MarkdownRenderer::Container c;
    // The sizes before this container are noted so that pop_container can cut the prefix and the
    // marker back to them; containers must therefore be popped in reverse order.
    c.prefix_size = w.prefix.size();
    c.marker_from = w.marker.size();
    // The first marker on a line brings the prefix of the containers around it. One that joins a
    // marker still waiting adds its own characters alone: an ordered list opening inside a fresh
    // item gives "- 1. ".
    if (!marker.empty()) text_marker(w, w.marker.empty() ? w.prefix + std::string(marker) : std::string(marker), 0);
    c.marker_to = w.marker.size();
    w.prefix += continuation;
    r.containers.push_back(c);
}

// The container's marker, if no text came to write it, is taken back.
void pop_container(MarkdownRenderer& r, bool empty_item) {
    TextWriter& w = r.writer;
    const MarkdownRenderer::Container c = r.containers.back();
    r.containers.pop_back();
    // The marker is still waiting, and its end is where this container left it, so no text was
    // written inside. An empty item still shows its marker; an empty quote or heading takes it
    // back.
    if (!w.marker.empty() && w.marker.size() == c.marker_to && c.marker_to > c.marker_from) {
        if (empty_item) {
            text_flush_marker(w);
        } else {
            w.marker.resize(c.marker_from);
        }
    }
    w.prefix.resize(c.prefix_size);
}

void begin_item(MarkdownRenderer& r) {
    r.block_break(1);
    std::string marker = "- ";
    if (!r.lists.empty() && r.lists.back().ordered) {
        // Room for any 64-bit number with its sign, and for ". " after it.
        char digits[26];
        char* end = format_number(r.lists.back().next++, digits);
        *end++ = '.';
        *end++ = ' ';
        marker.assign(digits, end);
    }
    // Later lines are indented by the marker's width, so "10. " asks for four spaces; with fewer
    // they would fall out of the item.
    push_container(r, marker, std::string(marker.size(), ' '));
}

// --- Tables ---

// A block that may hold a pipe table's cell: no list, heading, quote, code block or table.
bool is_simple_block(El id, std::uint32_t flags) {
    return (flags & (html::el::kList | html::el::kPre)) == 0 && heading_level(id) == 0 && id != El::li &&
           id != El::dd && id != El::dt && id != El::blockquote && id != El::table && id != El::caption;
}

bool cell_is_empty(const MarkdownRenderer& r) {
    // Looks also at what is held outside the writer: code of an open or finished span and a
    // waiting '!' or '&' are content too.
    return !r.cell_writer.flow.line_open && r.cells.back().empty() && (r.code == 0 || r.code_held.empty()) &&
           !r.code_done && r.pending == 0;
}

// The cell writer's sink. Bytes go to the last cell, so the writer must be flushed before another
// cell is added.
void append_cell(void* user, std::string_view bytes) { static_cast<MarkdownRenderer*>(user)->cells.back().append(bytes); }

void begin_cell(MarkdownRenderer& r, const html::Token& t) {
    // A cell met before any row opens a first row, since every cell must belong to one.
    if (r.rows.empty()) r.rows.push_back({0});
    r.cells.emplace_back();
    text_reset(r.cell_writer, append_cell, &r, r.crlf);
    r.w = &r.cell_writer;
    r.in_cell = true;
    r.cell_block_closed = false;
    r.last = 0;
    const html::Attribute* span = html::find_attribute(t, "colspan");
    const std::optional<std::int64_t> n = span ? parse_integer(span->value) : std::nullopt;
    // Clamped to 1 to 1000, so that one attribute can't ask for an unbounded number of cells; a
    // missing, zero or negative colspan counts as 1.
    r.cell_span = n && *n > 1 ? static_cast<int>(std::min<std::int64_t>(*n, 1000)) : 1;
}

void fall_back(MarkdownRenderer& r);

void end_cell(MarkdownRenderer& r) {
    if (r.code > 0 || r.code_done) write_code_span(r);
    // The closers must land in this cell, so this runs while `w` is still the cell's writer. The
    // marks become pending and open again in the next cell that has text.
    close_marks(r);
    r.hard_break = false;
    text_flush(r.cell_writer);
    // The string object is counted with its bytes, so a table of many empty cells reaches the
    // limit as well.
    r.held_bytes += r.cells.back().size() + sizeof(std::string);
    // A colspan of 3 adds two empty cells after this one, which keeps the later columns in place.
    for (int i = 1; i < r.cell_span; ++i) {
        r.cells.emplace_back();
        r.held_bytes += sizeof(std::string);
    }
    r.w = &r.writer;
    r.in_cell = false;
    r.last = 0;
    if (r.held_bytes > kMaxHeldTable) fall_back(r);
}

// The held table becomes rows of paragraphs, each cell a line; what goes on
// from here (the rest of a cell) goes on in the page's text.
void fall_back(MarkdownRenderer& r) {
    // Does nothing unless a pipe table is being held, so callers need not test for one first.
    if (r.table_mode != TableMode::pipe) return;
    flush_pending(r, '#');  // what follows is not known: escaped as if it began a reference
    const bool mid_cell = r.in_cell;
    // Noted before the flush and given to the page's writer at the end, so that the words on
    // either side of the switch stay apart.
    const bool owed_space = mid_cell && r.cell_writer.owed_space;
    if (mid_cell) text_flush(r.cell_writer);
    r.w = &r.writer;
    r.in_cell = false;
    int in_row = 0;
    for (std::size_t i = 0; i < r.rows.size(); ++i) {
        const std::size_t end = i + 1 < r.rows.size() ? r.rows[i + 1].first : r.cells.size();
        text_break(r.writer, 2);
        in_row = 0;
        for (std::size_t c = r.rows[i].first; c < end; ++c) {
            ++in_row;
            // The cells already hold finished Markdown and are put as they are, without a second
            // escaping; empty ones get no line.
            if (r.cells[c].empty()) continue;
            text_break(r.writer, 1);
            text_pay_owed(r.writer);
            text_put(r.writer, r.cells[c]);
        }
    }
    if (owed_space) text_space(r.writer);
    // In the middle of a cell the text goes on after its last character, which the flanking tests
    // still need; otherwise a new line begins.
    if (!mid_cell) r.last = 0;
    // Carries the count of the last row over, so that a further cell of that row starts on a line
    // of its own.
    r.cells_in_row = in_row;
    r.cells.clear();
    r.rows.clear();
    r.held_bytes = 0;
    r.table_mode = TableMode::paragraphs;
}

void write_pipe_table(MarkdownRenderer& r) {
    std::size_t columns = 0;
    const auto row_end = [&r](std::size_t i) { return i + 1 < r.rows.size() ? r.rows[i + 1].first : r.cells.size(); };
    // The widest row sets the number of columns, and shorter rows are filled up: with three
    // columns, a row of a and b is written as "| a | b |  |".
    for (std::size_t i = 0; i < r.rows.size(); ++i) columns = std::max(columns, row_end(i) - r.rows[i].first);
    if (columns == 0) return;
    TextWriter& w = r.writer;
    text_pay_owed(w);
    std::string line;
    bool first = true;
    const auto put_line = [&] {
        // Line ends go before each line but the first, so the table ends without one and the break
        // after it is left to the caller.
        if (!first) {
            text_put(w, line_end(r));
            text_put(w, w.prefix);
        }
        text_put(w, line);
    };
    // The first row is the header, whether of th or not: the rows keep their order.
    for (std::size_t i = 0; i < r.rows.size(); ++i) {
        const std::size_t begin = r.rows[i].first, end = row_end(i);
        if (begin == end) continue;
        line.clear();
        for (std::size_t c = 0; c < columns; ++c) {
            line += c == 0 ? "| " : " | ";
            if (begin + c < end) line += r.cells[begin + c];
        }
        line += " |";
        put_line();
        if (first) {
            first = false;
            line.clear();
            // Two columns give "| --- | --- |", the delimiter row that makes a table of the lines.
            for (std::size_t c = 0; c < columns; ++c) line += c == 0 ? "| --- |" : " --- |";
            put_line();
        }
    }
    r.last = 0;
}

void open_table(MarkdownRenderer& r) {
    r.block_break(2);
    if (r.tables++ == 0) {
        r.rows.clear();
        r.cells.clear();
        r.held_bytes = 0;
        // Inside a heading or a code block there is no place for a pipe table, so its cells are
        // not held.
        r.table_mode = r.inline_only == 0 && r.pre == 0 ? TableMode::pipe : TableMode::paragraphs;
    } else {
        fall_back(r);  // a table within a table
    }
}

void close_table(MarkdownRenderer& r) {
    if (r.in_cell) end_cell(r);
    if (--r.tables == 0) {
        // By now the mode may have changed to paragraphs, in which case the cells have been
        // written already.
        if (r.table_mode == TableMode::pipe) write_pipe_table(r);
        r.table_mode = TableMode::none;
        r.cells.clear();
        r.rows.clear();
    }
    r.block_break(2);
}

}  // namespace

std::string_view markdown_escape(std::string_view text, bool line_start, std::string& out) {
    // -1 says that no digits from an earlier text begin this line.
    int digits = -1;
    return markdown_escape(text, line_start, digits, out);
}

// The result is a view of `text` itself when nothing needs a backslash, else of `out`, so it holds
// only until either changes. `digits` is carried from text to text: the number of digits that
// began the line so far, or -1 once something else has come.
std::string_view markdown_escape(std::string_view text, bool line_start, int& digits, std::string& out) {
    // 1: always; 2: '!' before '[' (a '[' of the text is escaped itself, so
    // only a link's can follow: the renderer sees to that); 3: '&' before a
    // letter, a digit or '#', as a reference begins.
    static constexpr auto kClass = [] {
        std::array<std::uint8_t, 256> c{};
        for (char b : std::string_view("\\*_#[]`<|~")) c[static_cast<unsigned char>(b)] = 1;
        c['!'] = 2;
        c['&'] = 3;
        return c;
    }();
    std::size_t at_start = std::string_view::npos;  // the byte a line's start makes markup of
    if (line_start) digits = 0;
    // These four are markup at a line's start alone (list items, quotes, heading underlines). '#'
    // and '*' are missing because the table escapes them everywhere.
    if (line_start && !text.empty() && (text[0] == '-' || text[0] == '+' || text[0] == '>' || text[0] == '=')) at_start = 0;
    // The . or ) after one to nine digits that begin a line, which may have come in earlier texts.
    std::size_t j = 0;
    while (digits >= 0 && j < text.size() && is_decimal(text[j])) ++j, ++digits;
    if (digits >= 0 && j < text.size()) {
        // CommonMark takes up to nine digits as a list number. With "1" in one text and ". x" in
        // the next, digits is 1 and j is 0, so the point is escaped: "\. x". A text that ends
        // within the digits leaves the count open for the next.
        if (digits >= 1 && digits <= 9 && (text[j] == '.' || text[j] == ')')) at_start = j;
        digits = -1;
    }
    const auto needs = [&](std::size_t i) {
        const std::uint8_t k = kClass[static_cast<unsigned char>(text[i])];
        if (k == 0) return i == at_start;
        if (k == 1) return true;
        if (k == 2) return false;
        // An '&' as the last byte gives false here; the renderer holds such a byte back until it
        // sees what follows.
        return i + 1 < text.size() && (text[i + 1] == '#' || is_alnum(static_cast<unsigned char>(text[i + 1])));
    };
    // The first byte that may need it, by the table alone; most texts have none.
    std::size_t i = at_start != std::string_view::npos ? at_start : 0;
    // Skipped when at_start is set: the bytes before it can be nothing but digits, so the first
    // escape is there.
    while (i != at_start) {
        while (i < text.size() && kClass[static_cast<unsigned char>(text[i])] == 0) ++i;
        if (i == text.size() || needs(i)) break;
        ++i;
    }
    if (i == text.size()) return text;
    out.assign(text.substr(0, i));
    for (; i < text.size(); ++i) {
        if (needs(i)) out += '\\';
        out += text[i];
    }
    return out;
}

void markdown_renderer_reset(MarkdownRenderer& r, bool crlf, const TextSinks& sinks, UrlResolver resolver) {
    text_reset(r.writer, sinks.text, sinks.text_user, crlf);
    // Points into the renderer itself, so `w` belongs to this one object.
    r.w = &r.writer;
    r.resolver = resolver;
    r.last = 0;
    r.pending = 0;
    r.containers.clear();
    r.lists.clear();
    r.inline_only = 0;
    r.marks.clear();
    r.em = r.strong = r.links_open = 0;
    r.closing.clear();
    r.closers.clear();
    r.link_fresh = false;
    r.hard_break = false;
    r.code = 0;
    r.code_held.clear();
    r.code_overflow = false;
    r.code_done = false;
    r.pre = 0;
    r.pre_held.clear();
    r.pre_lang.clear();
    r.pre_streaming = false;
    r.pre_newlines = 0;
    r.table_mode = TableMode::none;
    r.tables = r.cells_in_row = 0;
    r.in_cell = false;
    r.cells.clear();
    r.rows.clear();
    r.held_bytes = 0;
    r.link_sink = sinks.links;
    r.link_user = sinks.links_user;
    r.links.clear();
    r.crlf = crlf;
}

void MarkdownRenderer::block_break(int lines) {
    if (pre > 0) return pre_line_break(*this);
    // Settled as if a space followed, and while `w` is still inside the old line.
    flush_pending(*this, ' ');
    // A heading has to stay on one line, so a boundary inside it becomes a space.
    if (inline_only > 0) return text_space(*w);
    // A span still open is written up to here, and its later text makes a new span after the
    // break. After an overflow its text has already gone out as plain text.
    if ((code > 0 && !code_overflow) || code_done) write_code_span(*this);
    close_marks(*this);
    hard_break = false;
    text_break(*w, lines);
    last = 0;
}

void MarkdownRenderer::text(std::string_view data) {
    link_fresh = false;
    if (pre > 0) return pre_text(*this, data);
    if (code > 0 && !code_overflow) {
        // White space collapsed as the page shows it; one space kept at either end.
        for (char c : data) {
            if (!is_html_space(c)) {
                code_held += c;
            } else if (code_held.empty() || code_held.back() != ' ') {
                code_held += ' ';
            }
        }
        if (code_held.size() > kMaxHeldCodeSpan) {
            // Too long to hold: the rest is text.
            code_overflow = true;
            // The flag is set and the buffer emptied before the call, so text() takes the plain
            // path this time and does not come back to this branch.
            std::string held = std::move(code_held);
            code_held.clear();
            text(held);
        }
        return;
    }
    if (code_done) write_code_span(*this);
    const std::size_t lead = skip_spaces(data);
    if (lead > 0) flush_pending(*this, ' ');
    // White space alone becomes one owed space and opens no marks, so no delimiter ends up beside
    // a space.
    if (lead == data.size()) return text_space(*w);
    if (lead > 0) text_space(*w);
    data.remove_prefix(lead);
    begin_inline(*this, first_char(data));
    // Asked after begin_inline, which may have ended a line with a hard break or changed the
    // writer.
    const bool line_start = !(w->flow.line_open && w->flow.owed_lines == 0);
    // A last '!' or '&' waits for what follows it, here or in the next text.
    const char held = data.back() == '!' || data.back() == '&' ? data.back() : 0;
    // For "R&" followed by "D" the R is written now, and the '&' waits in `pending`; the next text
    // starts with a letter, so "\&" goes out before it.
    if (held != 0) data.remove_suffix(1);
    if (lead > 0) line_digits = -1;  // a space since the digits
    if (!data.empty()) text_collapsed(*w, markdown_escape(data, line_start, line_digits, scratch));
    if (held != 0) line_digits = -1;
    std::size_t end = data.size();
    while (end > 0 && is_html_space(data[end - 1])) --end;
    // Trailing white space is passed over, so `last` is a visible character; the space itself is
    // known from the writer's owed_space.
    last = last_char(data.substr(0, end));
    if (held != 0) {
        // In "a &" the space lies before the held '&'. Left owed, begin_inline would take it for a
        // space after it.
        text_pay_owed(*w);
        pending = held;
        last = static_cast<unsigned char>(held);
    }
    // A single long cell can pass the limit too, so its size is checked while it is still open.
    if (in_cell && held_bytes + cells.back().size() > kMaxHeldTable) fall_back(*this);
}

void MarkdownRenderer::open(const html::OpenElement& e, const html::Token& t) {
    const El id = static_cast<El>(e.id);
    const bool fresh = link_fresh;
    link_fresh = false;
    switch (id) {
    case El::em:
    case El::i:
        // The counter goes up even inside code, so that close() can count down evenly. em and i
        // share it, and the outermost of them alone adds a mark, as nested * would change meaning.
        if (em++ == 0 && pre == 0 && code == 0) marks.push_back({Kind::em});
        return;
    case El::b:
    case El::strong:
        if (strong++ == 0 && pre == 0 && code == 0) marks.push_back({Kind::strong});
        return;
    case El::a:
        if (links_open++ == 0 && pre == 0 && code == 0) {
            const html::Attribute* href = html::find_attribute(t, "href");
            if (href && fresh) {
                // fresh_link is used only when nothing came between it and this element: text,
                // another opening and a void element each clear the flag.
                link_url = fresh_link;
                link_title.clear();
                if (const html::Attribute* title = html::find_attribute(t, "title")) append_collapsed(link_title, title->value);
                marks.push_back({Kind::link});
            } else {
                // Pushed all the same, so that end_mark finds a link on top of the list and pops
                // it, with nothing written.
                marks.push_back({Kind::link, MarkState::never});
            }
        }
        return;
    case El::code:
    case El::tt:
        if (pre > 0) {
            // For code directly inside pre the language may stand on the inner element; it is
            // taken while the block has no language and no text yet.
            if (pre_lang.empty() && pre_held.empty() && !pre_streaming) pre_lang = language_of(t);
            return;
        }
        // Two spans with nothing written between are one; a mark opened between stands between.
        if (code == 0 && code_done && marks.size() != code_marks) write_code_span(*this);
        if (code++ == 0) {
            // If code_done is still set, the last span was not written and this one goes on in it:
            // <code>a</code><code>b</code> gives `ab`.
            if (!code_done) code_held.clear();
            code_done = false;
            code_overflow = false;
        }
        return;
    case El::table: return open_table(*this);
    case El::tr:
        if (table_mode == TableMode::pipe) {
            if (in_cell) end_cell(*this);
            // A row is just the index of its first cell; it ends where the next begins, so closing
            // tr has nothing to do.
            rows.push_back({cells.size()});
        } else {
            block_break(2);
            cells_in_row = 0;
        }
        return;
    case El::td:
    case El::th:
        if (table_mode == TableMode::pipe && html::find_attribute(t, "rowspan") &&
            parse_integer(html::find_attribute(t, "rowspan")->value).value_or(1) > 1)
            fall_back(*this);
        if (table_mode == TableMode::pipe) {
            // A cell whose end tag is missing ends where the next one begins.
            if (in_cell) end_cell(*this);
            begin_cell(*this, t);
        } else if (cells_in_row++ > 0) {
            block_break(1);
        }
        return;
    default: break;
    }
    const bool block = breaks_lines(id, e.flags);
    if (!block) return;
    if (in_cell) {
        if (id == El::option || id == El::optgroup) return text_space(*w);
        // A paragraph or division that a cell's content begins with is the cell's line.
        if (is_simple_block(id, e.flags) && cell_is_empty(*this)) return;
        // From here the element is handled as on the page, since fall_back has left the cell.
        fall_back(*this);
    }
    if (pre > 0) {
        if ((e.flags & html::el::kPre) != 0) ++pre;
        return pre_line_break(*this);
    }
    if (inline_only > 0) {
        // Nested headings are counted, so that the outermost one's closing is what ends the
        // single-line mode.
        if (heading_level(id) > 0) ++inline_only;
        return text_space(*w);
    }
    if (const int level = heading_level(id); level > 0) {
        block_break(2);
        push_container(*this, std::string(static_cast<std::size_t>(level), '#') + ' ', {});
        // Raised after block_break, which would otherwise write a space and no break; the same
        // holds for `pre` below.
        ++inline_only;
        return;
    }
    if ((e.flags & html::el::kPre) != 0) {
        block_break(2);
        ++pre;
        pre_held.clear();
        pre_lang = language_of(t);
        pre_streaming = false;
        pre_newlines = 0;
        return;
    }
    switch (id) {
    case El::ul:
    case El::ol:
    case El::menu:
    case El::dir: {
        List list;
        list.ordered = id == El::ol;
        if (list.ordered) {
            const html::Attribute* start = html::find_attribute(t, "start");
            const std::int64_t first = start ? parse_integer(start->value).value_or(1) : 1;
            // Keeps the number within the nine digits a Markdown list may start with, and not
            // below 0.
            list.next = std::clamp<std::int64_t>(first, 0, 999999999);
        }
        // A nested list may follow its item's text on the next line, but for
        // an ordered one not starting at 1, which could not interrupt it.
        block_break(!lists.empty() && (!list.ordered || list.next == 1) ? 1 : 2);
        lists.push_back(list);
        return;
    }
    case El::li: return begin_item(*this);
    case El::blockquote:
        block_break(2);
        // With no marker waiting, the prefix alone puts "> " on the first line. After a fresh list
        // item the first line comes from the marker, so the quote must add its own sign to it: "-
        // > ".
        return push_container(*this, writer.marker.empty() ? std::string_view() : "> ", "> ");
    default: break;
    }
    block_break((e.flags & (html::el::kParagraph | html::el::kList)) != 0 || id == El::caption ? 2 : 1);
}

void MarkdownRenderer::close(const html::OpenElement& e) {
    const El id = static_cast<El>(e.id);
    switch (id) {
    case El::em:
    case El::i:
        // The same conditions as in open(), so that a mark is ended where one was pushed.
        if (--em == 0 && pre == 0 && code == 0) end_mark(*this, Kind::em);
        return;
    case El::b:
    case El::strong:
        if (--strong == 0 && pre == 0 && code == 0) end_mark(*this, Kind::strong);
        return;
    case El::a:
        if (--links_open == 0 && pre == 0 && code == 0) end_mark(*this, Kind::link);
        return;
    case El::code:
    case El::tt:
        if (pre > 0) return;
        // Written once what follows is known: a code span that follows at once goes on in it.
        if (--code == 0) {
            // After an overflow the text has gone out as plain text, and there is no span left to
            // write.
            code_done = !code_overflow;
            code_marks = marks.size();
            code_overflow = false;
        }
        return;
    case El::table: return close_table(*this);
    case El::tr: return;
    case El::td:
    case El::th:
        if (in_cell) end_cell(*this);
        return;
    default: break;
    }
    const bool block = breaks_lines(id, e.flags);
    if (!block) return;
    if (in_cell) {
        if (id == El::option || id == El::optgroup) return text_space(*w);
        if (is_simple_block(id, e.flags)) {
            // Must come before the flag is set: begin_inline takes content after the flag for a
            // second paragraph and would give up the pipe table.
            if (code_done) write_code_span(*this);  // the paragraph's own
            cell_block_closed = true;  // content after it would need a line of its own
            return;
        }
        fall_back(*this);
    }
    if (pre > 0) {
        // `pre` is 0 before block_break is called, which would otherwise treat the boundary as a
        // line end in the code.
        if ((e.flags & html::el::kPre) != 0 && --pre == 0) {
            end_code_block(*this);
            return block_break(2);
        }
        return pre_line_break(*this);
    }
    if (inline_only > 0) {
        if (heading_level(id) > 0 && --inline_only == 0) {
            if (code_done) write_code_span(*this);  // its text, before an unwritten marker is taken back
            // An empty heading loses its # marks here, as no text came to write them.
            pop_container(*this, false);
            return block_break(2);
        }
        return text_space(*w);
    }
    switch (id) {
    case El::ul:
    case El::ol:
    case El::menu:
    case El::dir:
        if (!lists.empty()) lists.pop_back();
        return block_break(lists.empty() ? 2 : 1);
    case El::li:
        // Run before the pop, so that closers and a held span are still written inside the item.
        block_break(1);
        pop_container(*this, true);
        return block_break(1);
    case El::blockquote:
        block_break(2);
        return pop_container(*this, false);
    default: break;
    }
    block_break((e.flags & (html::el::kParagraph | html::el::kList)) != 0 || id == El::caption ? 2 : 1);
}

void MarkdownRenderer::void_element(El id, const html::Token& t) {
    link_fresh = false;
    switch (id) {
    case El::br:
        if (pre > 0) return pre_text(*this, "\n");
        if (code > 0 && !code_overflow) return text(" ");
        if (inline_only > 0 || in_cell) return text_space(*w);
        // A break with no text before it on the line leaves nothing.
        if (!(w->flow.line_open && w->flow.owed_lines == 0)) return;  // nothing before it in its block
        if (hard_break) return block_break(2);  // a second: a blank line, as a paragraph's end
        // Only noted: begin_inline writes it when content follows, and block_break drops it, so a
        // break at the end of a block leaves no stray backslash.
        hard_break = true;
        return;
    case El::hr:
        if (pre > 0 || inline_only > 0) return;
        // A rule can't stand in a pipe table's cell, so a held table is given up first.
        fall_back(*this);
        block_break(2);
        text_pay_owed(*w);
        text_put(*w, "***");
        return block_break(2);
    case El::img:
    case El::image: {
        const html::Attribute* alt = html::find_attribute(t, "alt");
        const html::Attribute* src = html::find_attribute(t, "src");
        const std::string_view url = src && resolver.resolve ? resolver.resolve(resolver.user, src->value) : std::string_view();
        // Without a usable address, or within code, the alternative text stands in for the image.
        if (url.empty() || pre > 0 || (code > 0 && !code_overflow)) {
            if (alt) text(alt->value);
            return;
        }
        std::string image = "![";
        std::string collapsed;
        if (alt) append_collapsed(collapsed, alt->value);
        // The view may point into `scratch` or `collapsed`, so it is copied into `image` at once.
        image += markdown_escape(collapsed, false, scratch);
        image += "](";
        std::string title;
        if (const html::Attribute* t_attr = html::find_attribute(t, "title")) append_collapsed(title, t_attr->value);
        append_destination(image, url, title, in_cell);
        image += ')';
        // The image begins with '!', which counts as punctuation when the waiting marks are opened
        // before it.
        begin_inline(*this, '!');
        text_pay_owed(*w);
        text_put(*w, image);
        last = ')';
        line_digits = -1;
        return;
    }
    case El::area:
    case El::input: {
        if (id == El::input) {
            const html::Attribute* type = html::find_attribute(t, "type");
            // Of the input elements, those of type image alone have their alternative text
            // written.
            if (!type || !equals_ignoring_case(type->value, "image")) return;
        }
        if (const html::Attribute* alt = html::find_attribute(t, "alt")) text(alt->value);
        return;
    }
    default: return;
    }
}

void MarkdownRenderer::flush_links() {
    if (link_sink) link_sink(link_user, links);
    // Emptied after the sink has been called, so that no link is handed over twice.
    links.clear();
}

void MarkdownRenderer::finish() {
    // The order matters: the span may belong to the open cell, the cell to the held table, and the
    // table must be written before the page's writer is finished.
    if (code_done) write_code_span(*this);
    if (in_cell) end_cell(*this);
    if (table_mode == TableMode::pipe) write_pipe_table(*this);
    table_mode = TableMode::none;
    close_marks(*this);
    text_finish(writer);
    if (!links.empty() && link_sink) link_sink(link_user, links);
    links.clear();
}

}  // namespace txtsieve::render
