#pragma once

#include <cstddef>

#include "streams/scratch_store.h"

namespace txtsieve {

/// Regular files are read and written in pieces of this size.
inline constexpr std::size_t kDiskChunk = 256 * 1024;

/// Everything one conversion needs that outlives a pass: the scratch files,
/// their spare blocks, the open streams and the disk buffers. Each
/// thread converts with a context of its own; contexts share nothing but the
/// process's ceiling on scratch memory. Large: keep it on the heap.
struct Context {
    ScratchStore store;
    unsigned char page_buffer[kDiskChunk];  // the page's reads
    unsigned char text_buffer[kDiskChunk];  // the text file's writes
    unsigned char url_buffer[kDiskChunk];   // the link file's writes
    unsigned char line_end_room[2 * kDiskChunk];  // both outputs' CR LF on write-out
};

}  // namespace txtsieve
