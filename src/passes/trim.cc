#include "passes/trim.h"

#include <cstring>
#include <span>

#include "passes/work_buffer.h"
#include "common/byte_search.h"
#include "streams/char_class.h"

namespace txtsieve {

namespace {

constexpr std::size_t kPieceLimit = 10237;  // bytes of a line piece
static_assert(kPieceLimit + 2 <= kWorkBufferSize, "a piece, its line feed and its NUL must fit");

// The length of `line` without its trailing white space.
std::size_t trimmed(const unsigned char* line, std::size_t n) {
    while (n > 0 && is_space(line[n - 1])) --n;
    return n;
}

// Where a piece cut before `next` should end so as not to split a UTF-8
// character: before a first byte among its last three, when `next` and every
// byte between them continue it. Any other byte ends the search: the bytes
// before it belong to no character that the cut could split.
std::size_t utf8_cut(const unsigned char* piece, std::size_t n, int next) {
    if (next < 0x80 || next > 0xBF) return n;
    for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
        const unsigned char b = piece[n - back];
        if (b >= 0xC0) return n - back;
        if (b < 0x80) return n;
    }
    return n;
}

// Hands a line or piece on trimmed, with its line feed.
void put_line(TidyPass& tidy, ByteBuffer& out, const unsigned char* line, std::size_t n, bool may_hold_cr = true) {
    tidy_line(tidy, line, trimmed(line, n), may_hold_cr, out);
}

// Hands on the whole piece in work, `next` being the byte after it (-1: none);
// under UTF-8 the bytes of a character it would split begin the next piece.
void put_piece(TrimPass& p, int next, TidyPass& tidy, ByteBuffer& out) {
    const std::size_t end = p.utf8 ? utf8_cut(p.work, p.n, next) : p.n;
    put_line(tidy, out, p.work, end);
    p.n -= end;
    std::memmove(p.work, p.work + end, p.n);
    p.full = false;
}

}  // namespace

void feed_trim(TrimPass& p, std::span<const unsigned char> in, TidyPass& tidy, ByteBuffer& out) {
    const unsigned char* r = in.data();
    const unsigned char* const end = r + in.size();
    // Most texts hold no CR at all: then no line needs a search for one.
    const bool any_cr = std::memchr(r, '\r', in.size()) != nullptr;
    while (r != end) {
        if (p.full) put_piece(p, *r, tidy, out);
        // Fast path: whole short lines in the block are written from there.
        // A line end is searched only as far as a piece reaches, so a long
        // line is not searched again per piece.
        while (p.n == 0 && r != end) {
            const std::span<const unsigned char> rest(r, static_cast<std::size_t>(end - r));
            const std::size_t lf = find_byte(rest.first(std::min(rest.size(), kPieceLimit)), '\n');
            if (lf == rest.size() || lf >= kPieceLimit) break;
            if (lf == 0) {
                // A run of empty lines moves at once, eight at a time where it can.
                std::size_t run = 1;
                while (run + 8 <= rest.size() && load_word(rest.data() + run) == 0x0A0A0A0A0A0A0A0Aull) run += 8;
                while (run < rest.size() && rest[run] == '\n') ++run;
                tidy_empty_lines(tidy, run, out);
                r += run;
                continue;
            }
            put_line(tidy, out, r, lf, any_cr);
            r += lf + 1;
        }
        if (r == end) break;
        // The line goes on past the block, or is long: into work, at most a piece.
        const std::size_t room = kPieceLimit - p.n;
        const std::size_t look = std::min(static_cast<std::size_t>(end - r), room);
        const std::size_t lf = find_byte({r, look}, '\n');
        std::memcpy(p.work + p.n, r, std::min(lf, look));
        p.n += std::min(lf, look);
        if (lf < look) {
            r += lf + 1;
            put_line(tidy, out, p.work, p.n);
            p.n = 0;
            continue;
        }
        r += look;
        if (p.n == kPieceLimit) {
            // A piece cut from a longer line; under UTF-8 the byte after it decides the cut.
            p.full = true;
            if (!p.utf8) put_piece(p, -1, tidy, out);
        }
    }
}

void finish_trim(TrimPass& p, TidyPass& tidy, ByteBuffer& out) {
    if (p.full) put_piece(p, -1, tidy, out);
    // Every line of this input ends with a line feed, so nothing else can wait here.
    p.n = 0;
    p.full = false;
}

}  // namespace txtsieve
