#pragma once

#include <span>

#include "streams/byte_buffer.h"

namespace txtsieve {

/// The first pass on a page that arrives in pieces: the text rules of a
/// page read from a file (each CR LF pair as LF, a 0x1A that is the page's
/// last byte dropped), every NUL as a blank. With `pipe_rule` the page ends
/// at its first 0x1A, as a pipe's does, and `ended` is set there.
struct RawPass {
    bool pipe_rule = false;
    bool ended = false;
    int held = -1;  // a CR or 0x1A that waits for the byte after it
};

/// True when `in` would come out of feed_raw as it is (no CR, NUL or 0x1A in
/// it, and nothing held): the next pass may then read it where it lies.
bool raw_as_is(const RawPass& p, std::span<const unsigned char> in);

/// Appends what `in`, the page's next bytes, gives to `out`.
void feed_raw(RawPass& p, std::span<const unsigned char> in, ByteBuffer& out);

/// The end of the page: a held CR is data, a held 0x1A is not. Ready for the next page.
void finish_raw(RawPass& p, ByteBuffer& out);

}  // namespace txtsieve
