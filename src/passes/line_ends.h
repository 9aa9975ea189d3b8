#pragma once

#include "streams/scratch_stream.h"

namespace txtsieve {

/// Drops the line feeds and carriage returns before the first other byte and
/// turns every later carriage return into a line feed.
void pass_line_ends(ScratchStream& in, ScratchStream& out);

}  // namespace txtsieve
