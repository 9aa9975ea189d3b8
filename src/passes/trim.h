#pragma once

#include "streams/scratch_stream.h"

namespace txtsieve {

/// Drops trailing white space from every line and ends it with one line feed.
/// Lines of 10237 bytes and more are cut into pieces of at most that length;
/// with `utf8` a cut never falls inside a character whose first byte is among
/// the piece's last three: the character begins the next piece instead.
void pass_trim(ScratchStream& in, ScratchStream& out, bool utf8 = false);

}  // namespace txtsieve
