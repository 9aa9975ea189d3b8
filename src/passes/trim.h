#pragma once

#include "streams/scratch_stream.h"

namespace txtsieve {

/// Drops trailing white space from every line and ends it with one line feed.
/// Lines of 10237 bytes and more are cut into pieces of at most that length.
void pass_trim(ScratchStream& in, ScratchStream& out);

}  // namespace txtsieve
