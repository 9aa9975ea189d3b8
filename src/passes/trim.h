#pragma once

#include <span>

#include "passes/tidy.h"
#include "passes/work_buffer.h"
#include "streams/byte_buffer.h"

namespace txtsieve {

/// The trim pass on a text that arrives in pieces: trailing white space goes
/// from every line, which ends with one line feed. Lines of 10237 bytes and
/// more are cut into pieces of at most that length; with `utf8` a cut never
/// falls inside a character whose first byte is among the piece's last three:
/// the character begins the next piece instead. The line not yet ended is
/// kept here, at most one piece of it.
struct TrimPass {
    bool utf8 = false;
    bool full = false;  // work holds a whole piece, which waits for the byte after it
    std::size_t n = 0;  // bytes in work
    unsigned char work[kWorkBufferSize];
};

/// Takes the next bytes of the text, handing each line it makes on to the
/// line-end and blank-line pass `tidy`, which writes to `out`: the two are
/// one loop over the text.
void feed_trim(TrimPass& p, std::span<const unsigned char> in, TidyPass& tidy, ByteBuffer& out);

/// The end of the text, which ends with a line feed. Ready for the next page.
void finish_trim(TrimPass& p, TidyPass& tidy, ByteBuffer& out);

}  // namespace txtsieve
