#pragma once

#include <cstdint>

#include "streams/scratch_stream.h"

namespace txtsieve {

/// Replaces character entities and numeric references by the byte of the
/// code page (850's tables for 850, 437's for any other number), or with
/// `utf8` by the UTF-8 bytes of the character; what is not known is copied as
/// text. Ends `out` with a line feed.
void pass_entities(ScratchStream& in, ScratchStream& out, std::uint32_t code_page, bool utf8 = false);

}  // namespace txtsieve
