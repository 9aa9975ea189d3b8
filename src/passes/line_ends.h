#pragma once

#include "streams/byte_stream.h"

namespace txtsieve {

/// Drops the line feeds and carriage returns before the first other byte and
/// turns every later carriage return into a line feed.
void pass_line_ends(ByteStream& in, ByteStream& out);

}  // namespace txtsieve
