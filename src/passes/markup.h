#pragma once

#include "passes/work_buffer.h"
#include "streams/scratch_stream.h"

namespace txtsieve {

/// Removes comments and tags from `in`, writing the text to `out` with a line
/// break or blank in place of the break tags, and every tag that holds
/// "href=" or "HREF=" whole to `url`, one a line. Ends `out` with a line feed.
/// Stops early once `out` or `url` has failed. With `drop_scripts` the content
/// of script and style elements, up to and including their end tag, is dropped.
void pass_markup(ScratchStream& in, ScratchStream& out, ScratchStream& url, bool drop_scripts = false);

}  // namespace txtsieve
