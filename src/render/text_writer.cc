#include "render/text_writer.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "html/space_bits.h"
#include "render/find_below.h"

namespace txtsieve::render {
namespace {

using namespace html;  // the space bits

// The bytes gathered before they go to the sink in one call, and the
// buffer's size: room for a line's start and a short run more.
constexpr std::size_t kFlushSize = 64 * 1024;
constexpr std::size_t kShortRun = 32;
constexpr std::size_t kBufferSize = kFlushSize + 4 + 3 * kShortRun;

constexpr bool is_collapsed_space(unsigned char c) { return is_html_space(static_cast<char>(c)); }
static_assert([] {
    for (int c = 0; c < 256; ++c)
        if (is_collapsed_space(static_cast<unsigned char>(c)) != (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'))
            return false;
    return true;
}());

// The bits of the sixteen bytes at p.
inline SpaceBits space_bits(const char* p) {
#if TXTSIEVE_USE_SSE2
    return sse2_space_bits(p);
#else
    return plain_space_bits(p, 16);
#endif
}

// The bits of the n < 16 bytes at p.
inline SpaceBits space_bits_short(const char* p, std::size_t n) {
#if TXTSIEVE_USE_SSE2 && TXTSIEVE_HAVE_SHORT_TEXT
    return sse2_space_bits_short(p, n);
#else
    return plain_space_bits(p, n);
#endif
}

// Short texts settled from the registers they were read into; the plain
// paths take them as any other text.
#define TXTSIEVE_SHORT_TEXT (TXTSIEVE_USE_SSE2 && TXTSIEVE_HAVE_SHORT_TEXT)

// The first CR or LF, or `end`.
const char* find_line_end(const char* p, const char* end) {
    const char* const begin = p;
    while ((p = find_below<'\r' + 1>(begin, p, end)) != end && *p != '\n' && *p != '\r') ++p;
    return p;
}

// Copies bytes into the buffer a part at a time.
void put_out(TextWriter& w, std::string_view bytes) {
    while (!bytes.empty()) {
        const std::size_t take = std::min(bytes.size(), kBufferSize - w.out_size);
        std::memcpy(w.out.data() + w.out_size, bytes.data(), take);
        w.out_size += take;
        bytes.remove_prefix(take);
        if (w.out_size >= kFlushSize) text_flush(w);
    }
}

// The hang of a line written from held text, read from the line: its
// indent, and a list marker after it ("• ", "12. ").
int hang_of(std::string_view line) {
    std::size_t i = line.find_first_not_of(' ');
    if (i == std::string_view::npos) return 0;
    const int indent = static_cast<int>(i);
    if (line.substr(i, 4) == "\xE2\x80\xA2 ") return indent + 2;
    std::size_t digits = i;
    while (digits < line.size() && ((line[digits] >= '0' && line[digits] <= '9') || line[digits] == '-')) ++digits;
    if (digits > i && line.substr(digits, 2) == ". ") return static_cast<int>(digits + 2);
    return indent;
}

std::string_view line_end(const TextWriter& w) { return w.crlf ? std::string_view("\r\n") : std::string_view("\n"); }

// With a width: the line that ends now, from line_start to the end of the
// buffer, is wrapped where it must be, and its line end written.
void end_line(TextWriter& w) {
    const std::string_view line(w.out.data() + w.line_start, w.out_size - w.line_start);
    if (!w.line_pre && (line.size() > static_cast<std::size_t>(w.width) || line.find('\t') != std::string_view::npos)) {
        w.wrapped.clear();
        wrap_line(w.wrap, line, w.width, w.releasing ? hang_of(line) : w.line_hang, line_end(w), true, w.wrapped);
        if (w.line_start + w.wrapped.size() < kFlushSize) {
            std::memcpy(w.out.data() + w.line_start, w.wrapped.data(), w.wrapped.size());
            w.out_size = w.line_start + w.wrapped.size();
        } else {
            // More than the buffer holds: the lines before go out, then these.
            w.out_size = w.line_start;
            if (w.sink != nullptr) {
                w.sink(w.user, std::string_view(w.out.data(), w.out_size));
                w.sink(w.user, w.wrapped);
            }
            w.out_size = 0;
        }
    }
    w.line_pre = false;
    const std::string_view eol = line_end(w);
    std::memcpy(w.out.data() + w.out_size, eol.data(), eol.size());  // below kFlushSize: there is room
    w.out_size += eol.size();
    w.line_start = w.out_size;
    if (w.out_size >= kFlushSize) text_flush(w);
}

// With a width, the buffer full: the lines ended go out, the one still
// open moves to the front. Past kMaxWrapLine it is wrapped as far as it
// can be, and a run of no break that fits is cut at a character.
void flush_ended_lines(TextWriter& w) {
    if (w.sink != nullptr && w.line_start != 0) w.sink(w.user, std::string_view(w.out.data(), w.line_start));
    std::memmove(w.out.data(), w.out.data() + w.line_start, w.out_size - w.line_start);
    w.out_size -= w.line_start;
    w.line_start = 0;
    if (w.out_size <= kMaxWrapLine) return;
    const std::string_view line(w.out.data(), w.out_size);
    const int hang = w.releasing ? hang_of(line) : w.line_hang;
    w.wrapped.clear();
    std::size_t keep = line.size();
    if (w.line_pre) {
        w.wrapped.assign(line);
    } else {
        keep = wrap_line(w.wrap, line, w.width, hang, line_end(w), false, w.wrapped);
        if (keep == 0 || line.size() - keep > kMaxWrapLine / 2) {
            keep = line.size();
            while (keep > 0 && (static_cast<unsigned char>(line[keep - 1]) & 0xC0) == 0x80) --keep;
            if (keep > 0 && static_cast<unsigned char>(line[keep - 1]) >= 0xC0) --keep;  // a character not yet whole
            w.wrapped.assign(line.substr(0, keep));
            w.wrapped.append(line_end(w));
        }
    }
    if (w.sink != nullptr) w.sink(w.user, w.wrapped);
    // What stays begins a line made by wrapping: after the hang (a preformatted line goes on as it was).
    const std::size_t spaces = w.line_pre ? 0 : static_cast<std::size_t>(hang);
    std::memmove(w.out.data() + spaces, w.out.data() + keep, w.out_size - keep);
    std::memset(w.out.data(), ' ', spaces);
    w.out_size = spaces + w.out_size - keep;
}

// Where bytes that cannot be copied in one short step go: held text, and
// longer runs.
void put_slow(TextWriter& w, std::string_view bytes) {
    if (w.flow.holding) {
        w.held.append(bytes);
    } else {
        put_out(w, bytes);
    }
}

// Copies the n <= 32 bytes at `from` to `to` in at most two loads and two
// stores, without a call: most runs of text are that short.
inline void copy_short(char* to, const char* from, std::size_t n) {
    if (n >= 16) {
        std::memcpy(to, from, 16);
        std::memcpy(to + n - 16, from + n - 16, 16);
    } else if (n >= 8) {
        std::memcpy(to, from, 8);
        std::memcpy(to + n - 8, from + n - 8, 8);
    } else if (n >= 4) {
        std::memcpy(to, from, 4);
        std::memcpy(to + n - 4, from + n - 4, 4);
    } else if (n > 0) {
        to[0] = from[0];
        to[n / 2] = from[n / 2];
        to[n - 1] = from[n - 1];
    }
}

// Below kFlushSize between calls, the buffer always has room for a short run.
inline void put(TextWriter& w, std::string_view bytes) {
    if (w.flow.holding || bytes.size() > kShortRun) {
        put_slow(w, bytes);
        return;
    }
    copy_short(w.out.data() + w.out_size, bytes.data(), bytes.size());
    w.out_size += bytes.size();
    if (w.out_size >= kFlushSize) text_flush(w);
}

void put_line_end(TextWriter& w) {
    if (w.wrapping && !w.flow.holding) [[unlikely]]
        return end_line(w);
    put(w, w.crlf ? std::string_view("\r\n") : std::string_view("\n"));
}

void put_spaces(TextWriter& w, int count) {
    static constexpr char kSpaces[] = "                                                                ";
    constexpr int kChunk = static_cast<int>(sizeof kSpaces - 1);
    for (; count > 0; count -= kChunk) put(w, std::string_view(kSpaces, static_cast<std::size_t>(count < kChunk ? count : kChunk)));
}

// The prefix of a blank line: what the lines before and after it share, less trailing spaces.
void put_blank_prefix(TextWriter& w) {
    const auto mismatch = std::mismatch(w.prefix.begin(), w.prefix.end(), w.line_prefix.begin(), w.line_prefix.end());
    std::string_view shared(w.prefix.data(), static_cast<std::size_t>(mismatch.first - w.prefix.begin()));
    while (!shared.empty() && shared.back() == ' ') shared.remove_suffix(1);
    put(w, shared);
}

// Pays what is owed before a visible character.
void pay_owed(TextWriter& w) {
    if (w.flow.line_open && w.flow.owed_lines == 0) {
        if (w.flow.owed_tabs > 0) {
            put(w, std::string(static_cast<std::size_t>(w.flow.owed_tabs), '\t'));
        } else if (w.owed_space || !w.marker.empty()) {
            put(w, " ");
        }
        if (!w.marker.empty()) put(w, w.marker);  // an item begun inside a line (a table cell)
    } else {
        if (w.flow.line_open)
            for (int i = 0; i < w.flow.owed_lines; ++i) {
                if (i > 0 && !w.prefix.empty()) put_blank_prefix(w);
                put_line_end(w);
            }
        if (!w.prefix.empty() || !w.line_prefix.empty()) w.line_prefix = w.prefix;
        w.line_hang = w.marker.empty() ? w.indent : w.marker_end;
        w.line_pre = w.in_pre;
        if (!w.marker.empty()) {
            put_spaces(w, w.marker_indent);
            put(w, w.marker);
        } else if (!w.prefix.empty()) {
            put(w, w.prefix);
        } else {
            put_spaces(w, w.indent);
        }
        if (w.flow.owed_tabs > 0) put(w, std::string(static_cast<std::size_t>(w.flow.owed_tabs), '\t'));
    }
    w.marker.clear();
    w.flow.line_open = true;
    w.flow.owed_lines = 0;
    w.owed_space = false;
    w.flow.owed_tabs = 0;
}

// The usual case, text going on within its line with nothing owed, without a call.
inline void begin_text(TextWriter& w) {
    if (w.flow.line_open && w.flow.owed_lines == 0 && !w.owed_space && w.flow.owed_tabs == 0 && w.marker.empty()) return;
    pay_owed(w);
}

// A short run that begins a line, after its line ends and indent or its
// list's marker, is written in one go: where the run of `size` bytes goes,
// once the line's start is written, or null where that start is not that
// simple (held text, tabs, a deep indent, a long marker or run).
char* begin_line(TextWriter& w, std::size_t size) {
    const bool marker = !w.marker.empty();
    const auto spaces = static_cast<unsigned>(marker ? w.marker_indent : w.indent);
    if (w.flow.holding || w.wrapping || (w.flow.line_open && w.flow.owed_lines == 0) || w.flow.owed_tabs != 0 || spaces > kShortRun ||
        !w.prefix.empty() ||
        w.marker.size() > kShortRun || size > kShortRun)
        return nullptr;
    static constexpr char kSpaces[kShortRun + 1] = "                                ";
    static constexpr char kLineEnds[2][4] = {{'\n', '\n'}, {'\r', '\n', '\r', '\n'}};
    char* to = w.out.data() + w.out_size;
    std::memcpy(to, kLineEnds[w.crlf ? 1 : 0], 4);
    to += w.flow.line_open ? static_cast<std::size_t>(w.flow.owed_lines) * (w.crlf ? 2 : 1) : 0;
    std::memcpy(to, kSpaces, kShortRun);
    to += spaces;
    if (marker) {
        copy_short(to, w.marker.data(), w.marker.size());
        to += w.marker.size();
        w.marker.clear();
    }
    w.flow.line_open = true;
    w.flow.owed_lines = 0;
    w.owed_space = false;
    return to;
}

// The buffer holds the bytes up to `end`: a run has been written there.
inline void written_up_to(TextWriter& w, const char* end) {
    w.out_size = static_cast<std::size_t>(end - w.out.data());
    if (w.out_size >= kFlushSize) text_flush(w);
}

// A visible run after what is owed; held text must not carry a byte that
// reads as a placeholder.
void write_run_slow(TextWriter& w, std::string_view run) {
    if (char* const to = begin_line(w, run.size())) {
        copy_short(to, run.data(), run.size());
        written_up_to(w, to + run.size());
        return;
    }
    begin_text(w);
    if (!w.flow.holding || std::memchr(run.data(), static_cast<unsigned char>(kNumberPlaceholder), run.size()) == nullptr) {
        put(w, run);
        return;
    }
    for (char c : run) put(w, c == kNumberPlaceholder ? std::string_view("\xEF\xBF\xBD") : std::string_view(&c, 1));
}

// The same without a call where a run goes on within its line, after a
// space or nothing, and fits in the buffer: the space is written in any
// case, and kept if owed.
inline void write_run(TextWriter& w, std::string_view run) {
    if (!text_flowing(w) || run.size() >= kBufferSize - w.out_size) {
        write_run_slow(w, run);
        return;
    }
    char* const to = w.out.data() + w.out_size;
    const std::size_t space = w.owed_space ? 1 : 0;
    to[0] = ' ';
    if (run.size() <= kShortRun) {
        copy_short(to + space, run.data(), run.size());
    } else if (run.size() <= 2 * kShortRun) {
        // Two copies that overlap, without a call: a line of text is often that long.
        std::memcpy(to + space, run.data(), kShortRun);
        std::memcpy(to + space + run.size() - kShortRun, run.data() + run.size() - kShortRun, kShortRun);
    } else {
        std::memcpy(to + space, run.data(), run.size());
    }
    w.out_size += space + run.size();
    w.owed_space = false;
    if (w.out_size >= kFlushSize) text_flush(w);
}

// The bytes of a block of `count` that are gaps between words: a blank
// between two other bytes goes out as it stands, inside the words around it;
// every other run of white space is owed as one space. `after_space`,
// `space_follows`: the bytes before and after the block are white space, or
// there are none.
inline std::uint64_t gap_bits(SpaceBits b, std::size_t count, bool after_space, bool space_follows) {
    const std::uint64_t before = (b.space << 1) | (after_space ? 1u : 0u);
    const std::uint64_t after = (b.space >> 1) | (space_follows ? std::uint64_t{1} << (count - 1) : 0u);
    return b.space & ~(b.blank & ~before & ~after);
}

// The bits of the up to 64 bytes of p[0..n) from `at` on, sixteen at a time.
inline SpaceBits space_bits_at(const char* p, std::size_t n, std::size_t at) {
    SpaceBits bits{0, 0};
    if (n - at >= 64) {  // a whole block, as most of a long text is: four loads and no tests
        for (unsigned k = 0; k < 4; ++k) {
            const SpaceBits b = space_bits(p + at + 16 * k);
            bits.space |= b.space << 16 * k;
            bits.blank |= b.blank << 16 * k;
        }
        return bits;
    }
    for (unsigned k = 0; k < 4 && at < n; ++k, at += 16) {
        SpaceBits b;
        if (n - at >= 16) {
            b = space_bits(p + at);
        } else if (n >= 16) {
            // The sixteen that end the text, the bytes before `at`, looked at already, left out.
            b = space_bits(p + n - 16);
            b.space >>= 16 - (n - at);
            b.blank >>= 16 - (n - at);
        } else {
            b = space_bits_short(p, n);
        }
        bits.space |= b.space << 16 * k;
        bits.blank |= b.blank << 16 * k;
    }
    return bits;
}

// The bits of the 17 to 64 bytes at p, in blocks from the start and one
// that ends with the text: a byte that two blocks read gives the same bits.
inline SpaceBits space_bits_within_block(const char* p, std::size_t n) {
    SpaceBits bits = space_bits(p);
    const auto add = [&bits](SpaceBits b, std::size_t at) {
        bits.space |= b.space << at;
        bits.blank |= b.blank << at;
    };
    if (n > 32) add(space_bits(p + 16), 16);
    if (n > 48) add(space_bits(p + 32), 32);
    add(space_bits(p + n - 16), n - 16);
    return bits;
}

// Any collapsed text, 64 bytes at a time.
void collapse_blocks(TextWriter& w, std::string_view text) {
    const char* const p = text.data();
    const std::size_t n = text.size();
    const char* piece = nullptr;  // the start of the words being gathered, while there are any
    bool after_space = true;      // the byte before the block is white space, or the text begins
    for (std::size_t at = 0; at < n; at += 64) {
        const std::size_t count = n - at < 64 ? n - at : 64;
        const std::uint64_t all = count == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << count) - 1;
        const SpaceBits b = space_bits_at(p, n, at);
        const bool space_follows = at + 64 >= n || is_collapsed_space(static_cast<unsigned char>(p[at + 64]));
        const std::uint64_t gap = gap_bits(b, count, after_space, space_follows);
        after_space = (b.space >> (count - 1)) & 1;
        // The words end at the first bit of the gap, and begin again past it.
        for (std::size_t i = 0; i < count;) {
            if (piece != nullptr) {
                const std::uint64_t ahead = gap >> i;
                if (ahead == 0) break;
                i += static_cast<std::size_t>(std::countr_zero(ahead));
                write_run(w, std::string_view(piece, static_cast<std::size_t>(p + at + i - piece)));
                piece = nullptr;
            } else {
                const std::uint64_t ahead = (~gap & all) >> i;
                if ((ahead & 1) == 0) w.owed_space = true;
                if (ahead == 0) break;
                i += static_cast<std::size_t>(std::countr_zero(ahead));
                piece = p + at + i;
            }
        }
    }
    if (piece != nullptr) {
        write_run(w, std::string_view(piece, static_cast<std::size_t>(p + n - piece)));
    }
}

}  // namespace

void text_reset(TextWriter& w, ByteSink sink, void* user, bool crlf) {
    std::string out = std::move(w.out);
    std::string held = std::move(w.held);
    std::string marker = std::move(w.marker);
    std::string prefix = std::move(w.prefix);
    std::string line_prefix = std::move(w.line_prefix);
    line_prefix.clear();
    std::string wrapped = std::move(w.wrapped);
    LineWrap wrap = std::move(w.wrap);
    held.clear();
    marker.clear();
    prefix.clear();
    w = TextWriter{};
    w.out = std::move(out);
    // Sized once: the bytes in it are the first out_size.
    if (w.out.size() != kBufferSize) w.out.resize(kBufferSize);
    w.held = std::move(held);
    w.marker = std::move(marker);
    w.prefix = std::move(prefix);
    w.line_prefix = std::move(line_prefix);
    w.wrapped = std::move(wrapped);
    w.wrap = std::move(wrap);
    w.sink = sink;
    w.user = user;
    w.crlf = crlf;
}

void text_wrap(TextWriter& w, int width) {
    w.width = width;
    w.wrapping = width > 0;
}

void text_marker(TextWriter& w, std::string_view marker, int indent) {
    if (w.marker.empty()) {
        w.marker_indent = indent;
        w.marker_end = indent;
    } else if (indent > w.marker_end) {
        w.marker.append(static_cast<std::size_t>(indent - w.marker_end), ' ');
        w.marker_end = indent;
    }
    w.marker.append(marker);
    // Columns, not bytes: the bullet takes three bytes, a placeholder one or more digits.
    for (char c : marker) w.marker_end += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
}

void text_flush_marker(TextWriter& w) {
    while (!w.marker.empty() && w.marker.back() == ' ') w.marker.pop_back();
    if (!w.marker.empty()) begin_text(w);
}

#if TXTSIEVE_SHORT_TEXT
// Writes `size` of the bytes from byte `first` on, where the text goes on
// within its line: all sixteen are stored, the ones past the run to be
// written over, and a space before them, kept where owed.
inline void store_short_run(TextWriter& w, Bytes16 bytes, std::size_t first, std::size_t size) {
    char* const to = w.out.data() + w.out_size;
    const std::size_t space = w.owed_space ? 1 : 0;
    to[0] = ' ';
    const Bytes16 run = bytes >> (8 * first);
    std::memcpy(to + space, &run, 16);
    w.out_size += space + size;
    w.owed_space = false;
    if (w.out_size >= kFlushSize) text_flush(w);
}

// The same for any run of the bytes: at a line's start from the registers
// too where that start is simple, else by the slow path.
inline void write_short_run(TextWriter& w, Bytes16 bytes, std::string_view text, std::size_t first, std::size_t size) {
    if (text_flowing(w)) {
        store_short_run(w, bytes, first, size);
    } else if (char* const to = begin_line(w, size)) {
        const Bytes16 run = bytes >> (8 * first);
        std::memcpy(to, &run, 16);
        written_up_to(w, to + size);
    } else {
        write_run_slow(w, text.substr(first, size));
    }
}
#endif

// Most texts are short, and either only white space or words with single
// blanks between them: those are settled from the bits of one block, and
// their words written from the registers they were read into.
void text_collapsed_slow(TextWriter& w, std::string_view text) {
    const std::size_t n = text.size();
#if TXTSIEVE_SHORT_TEXT
    if (n - 1 < 16) {
        const Bytes16 bytes = load_short(text.data(), n);
        const auto words = static_cast<std::uint32_t>(~gap_bits(sse2_space_bits(bytes), n, true, true) & ((std::uint32_t{1} << n) - 1));
        if (words == 0) {
            w.owed_space = true;
            return;
        }
        const auto first = static_cast<std::size_t>(std::countr_zero(words));
        const std::uint32_t from_first = words >> first;
        if ((from_first & (from_first + 1)) != 0) {  // a gap between words
            collapse_blocks(w, text);
            return;
        }
        const auto size = static_cast<std::size_t>(std::countr_one(from_first));
        if (first != 0) w.owed_space = true;
        write_short_run(w, bytes, text, first, size);
        if (first + size != n) w.owed_space = true;
        return;
    }
#endif
    // A longer text within one block is settled the same way from its bits,
    // most often one run of words with single blanks between them.
    if (n - 17 < 48) {
        const std::uint64_t all = n == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
        const std::uint64_t words = ~gap_bits(space_bits_within_block(text.data(), n), n, true, true) & all;
        if (words == 0) {
            w.owed_space = true;
            return;
        }
        const auto first = static_cast<std::size_t>(std::countr_zero(words));
        const std::uint64_t from_first = words >> first;
        if ((from_first & (from_first + 1)) == 0) {  // no gap between words
            const auto size = static_cast<std::size_t>(std::countr_one(from_first));
            if (first != 0) w.owed_space = true;
            write_run(w, text.substr(first, size));
            if (first + size != n) w.owed_space = true;
            return;
        }
    }
    if (n != 0) collapse_blocks(w, text);
}

namespace {

void text_preformatted_lines(TextWriter& w, std::string_view text) {
#if TXTSIEVE_SHORT_TEXT
    // Most preformatted texts are a few bytes between the tags that colour code.
    if (const std::size_t n = text.size(); n - 1 < 16) {
        const Bytes16 bytes = load_short(text.data(), n);
        if (!has_line_end(bytes)) {
            write_short_run(w, bytes, text, 0, n);
            return;
        }
    }
#endif
    while (!text.empty()) {
        const char* const found = find_line_end(text.data(), text.data() + text.size());
        const std::size_t lf = found == text.data() + text.size() ? std::string_view::npos : static_cast<std::size_t>(found - text.data());
        const std::string_view run = text.substr(0, lf);
        if (!run.empty()) {
            write_run(w, run);
        }
        if (lf == std::string_view::npos) break;
        // A CR LF pair reaches here only from a caller that did not normalise it.
        const std::size_t skip = text[lf] == '\r' && lf + 1 < text.size() && text[lf + 1] == '\n' ? 2 : 1;
        text_line_break(w);
        text.remove_prefix(lf + skip);
    }
}

}  // namespace

void text_preformatted(TextWriter& w, std::string_view text) {
    if (w.wrapping) [[unlikely]] {
        w.in_pre = true;
        if (w.flow.line_open && w.flow.owed_lines == 0) w.line_pre = true;  // it goes on the line open
        text_preformatted_lines(w, text);
        w.in_pre = false;
        return;
    }
    text_preformatted_lines(w, text);
}

namespace {

// Held text goes out; with a width its line ends end lines.
void put_released(TextWriter& w, std::string_view text) {
    if (!w.wrapping) return put(w, text);
    for (std::size_t lf; (lf = text.find('\n')) != std::string_view::npos; text.remove_prefix(lf + 1)) {
        std::string_view part = text.substr(0, lf);
        if (w.crlf && !part.empty() && part.back() == '\r') part.remove_suffix(1);
        put(w, part);
        end_line(w);
    }
    put(w, text);
}

}  // namespace

void text_finish(TextWriter& w) {
    if (w.flow.holding) text_release(w, {});
    if (w.flow.line_open) put_line_end(w);
    w.flow.line_open = false;
    w.flow.owed_lines = 0;
    text_flush(w);
}

void text_hold(TextWriter& w) {
    w.flow.holding = true;
}

void text_release(TextWriter& w, std::span<const std::int64_t> numbers) {
    w.flow.holding = false;
    w.releasing = true;
    std::string_view held = w.held;
    std::size_t next = 0;
    while (!held.empty()) {
        const std::size_t at = held.find(kNumberPlaceholder);
        put_released(w, held.substr(0, at));
        if (at == std::string_view::npos) break;
        char digits[24];
        const std::int64_t number = next < numbers.size() ? numbers[next] : 0;
        ++next;
        put(w, std::string_view(digits, static_cast<std::size_t>(format_number(number, digits) - digits)));
        held.remove_prefix(at + 1);
    }
    w.held.clear();
    w.releasing = false;
    // A marker set but not yet written (its item has no text yet) takes the
    // number after those of the held text.
    if (const std::size_t at = w.marker.find(kNumberPlaceholder); at != std::string::npos) {
        char digits[24];
        const std::int64_t number = next < numbers.size() ? numbers[next] : 0;
        w.marker.replace(at, 1, digits, static_cast<std::size_t>(format_number(number, digits) - digits));
    }
}

// Not std::to_chars: its digit table would be one more symbol the shared library exports.
char* format_number(std::int64_t n, char* out) {
    std::uint64_t magnitude = n < 0 ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
    if (n < 0) *out++ = '-';
    char reversed[20];
    int count = 0;
    do {
        reversed[count++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    while (count > 0) *out++ = reversed[--count];
    return out;
}

void text_pay_owed(TextWriter& w) { begin_text(w); }

void text_put(TextWriter& w, std::string_view bytes) { put(w, bytes); }

void text_flush(TextWriter& w) {
    if (w.wrapping) return flush_ended_lines(w);
    if (w.out_size != 0 && w.sink != nullptr) w.sink(w.user, std::string_view(w.out.data(), w.out_size));
    w.out_size = 0;
    ++w.flushes;
}

}  // namespace txtsieve::render
