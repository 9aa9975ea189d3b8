#pragma once

#include <algorithm>
#include <span>
#include <string_view>

#include "streams/byte_buffer.h"

namespace txtsieve {

/// The last two passes in one, on a text that arrives in pieces: the line
/// feeds and carriage returns before the first other byte are dropped, every
/// later carriage return becomes a line feed, and at most two line feeds in a
/// row pass. With `crlf` each line feed goes out as CR LF, as a text-mode
/// file receives it.
struct TidyPass {
    bool crlf = true;
    bool keep_all = false;  // lines pass as they are, each with its line feed (the trim pass seen alone)
    bool started = false;  // a byte other than CR and LF has come
    int run = 0;           // line feeds since the last other byte, counted no further than 3
};

/// Takes the next bytes of the text.
void feed_tidy(TidyPass& p, std::span<const unsigned char> in, ByteBuffer& out);

/// Takes one line of the text, without its line feed, and the line feed after
/// it: what feed_tidy does with those bytes, a line at a time. `may_hold_cr`
/// false says the line has no CR, sparing the search.
void tidy_line(TidyPass& p, const unsigned char* line, std::size_t n, bool may_hold_cr, ByteBuffer& out);

/// Takes `count` empty lines, as tidy_line would one after another.
inline void tidy_empty_lines(TidyPass& p, std::size_t count, ByteBuffer& out) {
    if (p.keep_all) {
        for (std::size_t i = 0; i < count; ++i) put(out, '\n');
        return;
    }
    if (!p.started || count == 0) return;  // before the first other byte none passes
    if (p.run >= 2) {
        p.run = 3;
        return;
    }
    // At most two line feeds in a row: the run so far and these.
    const std::size_t pass = std::min<std::size_t>(count, static_cast<std::size_t>(2 - p.run));
    for (std::size_t i = 0; i < pass; ++i) put(out, p.crlf ? std::string_view("\r\n") : std::string_view("\n"));
    p.run = count > pass ? 3 : p.run + static_cast<int>(pass);
}

/// Ready for the next page (nothing is ever held back).
inline void finish_tidy(TidyPass& p) { p = TidyPass{p.crlf, p.keep_all}; }

}  // namespace txtsieve
