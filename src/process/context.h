#pragma once

#include <cstddef>

#include "engine/converter.h"
#include "streams/byte_buffer.h"
#include "streams/scratch_store.h"

namespace txtsieve {

/// Regular files are read and written in pieces of this size.
inline constexpr std::size_t kDiskChunk = 256 * 1024;

/// Everything one conversion needs that outlives a pass: the scratch files,
/// their spare blocks, the open streams and the disk buffers. Each
/// thread converts with a context of its own; contexts share nothing but the
/// process's ceiling on scratch memory. Large: keep it on the heap.
struct Context {
    Context() = default;
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;
    ~Context() { free_converter(converter); }

    ScratchStore store;
    Converter* converter = nullptr;  // made for the first page, kept for the next
    unsigned char page_buffer[kDiskChunk];  // the page's reads
    unsigned char text_buffer[kDiskChunk];  // the text file's writes
    unsigned char url_buffer[kDiskChunk];   // the link file's writes
    unsigned char line_end_room[2 * kDiskChunk];  // both outputs' CR LF on write-out
    ByteBuffer link_copy;  // the old console's links, kept until its page ends
};

/// The context's converter, made for the first page and then given each
/// page's `conversion` and pipe rule (the sinks left null), or nullptr without
/// memory.
inline Converter* converter_for(Context& cx, const Conversion& conversion, bool pipe_rule) {
    if (!cx.converter) cx.converter = new_converter(conversion, {}, {});
    else if (!set_conversion(*cx.converter, conversion)) return nullptr;
    if (cx.converter) cx.converter->pipe_rule = pipe_rule;
    return cx.converter;
}

}  // namespace txtsieve
