#pragma once

#include "streams/scratch_stream.h"

namespace txtsieve {

/// Copies the input file to `out`, every NUL byte as a blank, so that the
/// later passes can keep text NUL-terminated.
void pass_raw(ScratchStream& in, ScratchStream& out);

}  // namespace txtsieve
