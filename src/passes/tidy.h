#pragma once

#include <span>

#include "streams/byte_buffer.h"

namespace txtsieve {

/// The last two passes in one, on a text that arrives in pieces: the line
/// feeds and carriage returns before the first other byte are dropped, every
/// later carriage return becomes a line feed, and at most two line feeds in a
/// row pass. With `crlf` each line feed goes out as CR LF, as a text-mode
/// file receives it.
struct TidyPass {
    bool crlf = true;
    bool started = false;  // a byte other than CR and LF has come
    int run = 0;           // line feeds since the last other byte, counted no further than 3
};

/// Takes the next bytes of the text.
void feed_tidy(TidyPass& p, std::span<const unsigned char> in, ByteBuffer& out);

/// Ready for the next page (nothing is ever held back).
inline void finish_tidy(TidyPass& p) { p = TidyPass{p.crlf}; }

}  // namespace txtsieve
