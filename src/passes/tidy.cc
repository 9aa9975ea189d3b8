/*
 * Copies text through while limiting its line ends, with the count in TidyPass carried over
 * between calls. feed_tidy takes arbitrary bytes and, once text has started, moves each run
 * without CR or LF in one copy. tidy_line takes a line already split off and falls back to
 * feed_tidy when it finds a CR. Outside keep_all both leave the same state, so their calls can be
 * mixed within a page.
 */
#include "passes/tidy.h"

#include <cstdint>
#include <cstring>

#include "common/byte_search.h"

namespace txtsieve {

namespace {

// The index of the first CR or LF in [p, p + n), or n.
std::size_t find_line_end(const unsigned char* p, std::size_t n) {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const std::uint64_t w = load_word(p + i);
        if (const std::uint64_t m = bytes_equal_to(w, '\n') | bytes_equal_to(w, '\r')) return i + first_marked(m);
    }
    for (; i < n; ++i)
        if (p[i] == '\n' || p[i] == '\r') return i;
    return n;
}

}  // namespace

void feed_tidy(TidyPass& p, std::span<const unsigned char> in, ByteBuffer& out) {
    const unsigned char* r = in.data();
    const unsigned char* const end = r + in.size();
    // Each line feed may become two bytes.
    if (!reserve(out, 2 * in.size())) return;
    unsigned char* w = out.data + out.size;
    while (r != end) {
        if (p.started) {
            const std::size_t run = find_line_end(r, static_cast<std::size_t>(end - r));
            if (run > 0) {
                std::memcpy(w, r, run);
                w += run;
                r += run;
                p.run = 0;
                if (r == end) break;
            }
        }
        const unsigned char c = *r++;
        if (c != '\n' && c != '\r') {
            p.started = true;
            p.run = 0;
            *w++ = c;
            continue;
        }
        if (!p.started) continue;
        // Stops at 3, so a long run of blank lines cannot overflow it: the line feeds in
        // "a\n\n\n\nb" take run through 1, 2, 3, 3 and two are written.
        if (p.run < 3) ++p.run;
        if (p.run > 2) continue;
        if (p.crlf) *w++ = '\r';
        *w++ = '\n';
    }
    out.size = static_cast<std::size_t>(w - out.data);
}

void tidy_line(TidyPass& p, const unsigned char* line, std::size_t n, bool may_hold_cr, ByteBuffer& out) {
    if (n == 0) return tidy_empty_lines(p, 1, out);
    if (p.keep_all) {
        put(out, line, n);
        return put(out, '\n');
    }
    // A CR inside the line becomes a line end of its own, which the direct copy below would miss.
    if (may_hold_cr && std::memchr(line, '\r', n)) {
        constexpr unsigned char kLineFeed = '\n';
        feed_tidy(p, {line, n}, out);
        feed_tidy(p, {&kLineFeed, 1}, out);
        return;
    }
    // A line with a byte other than CR and LF, and its line feed.
    if (!reserve(out, n + 2)) return;
    unsigned char* w = out.data + out.size;
    std::memcpy(w, line, n);
    w += n;
    if (p.crlf) *w++ = '\r';
    *w++ = '\n';
    out.size = static_cast<std::size_t>(w - out.data);
    p.started = true;
    // The line's own line feed counts, so just one empty line may still follow it.
    p.run = 1;
}

}  // namespace txtsieve
