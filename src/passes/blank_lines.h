#pragma once

#include "streams/byte_stream.h"

namespace txtsieve {

/// Copies `in` to `out`, letting at most two line feeds in a row through, so
/// that no more than one empty line ever stands between two lines of text.
void pass_blank_lines(ByteStream& in, ByteStream& out);

}  // namespace txtsieve
