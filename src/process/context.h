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
    Converter* converter = nullptr;  // made for the first page, remade only when the options change
    unsigned char page_buffer[kDiskChunk];  // the page's reads
    unsigned char text_buffer[kDiskChunk];  // the text file's writes
    unsigned char url_buffer[kDiskChunk];   // the link file's writes
    unsigned char line_end_room[2 * kDiskChunk];  // both outputs' CR LF on write-out
    ByteBuffer link_copy;  // the old console's links, kept until its page ends
};

/// The context's converter, made for `options` (and the sinks left null),
/// or nullptr without memory.
inline Converter* converter_for(Context& cx, const ConverterOptions& options) {
    const ConverterOptions& o = cx.converter ? cx.converter->options : options;
    const bool same = cx.converter && o.code_page == options.code_page && o.utf8 == options.utf8 &&
                      o.drop_scripts == options.drop_scripts && o.lf == options.lf &&
                      o.pipe_rule == options.pipe_rule && o.pipeline == options.pipeline &&
                      o.decode == options.decode &&
                      o.crlf == options.crlf && o.main == options.main;
    if (!same) {
        free_converter(cx.converter);
        cx.converter = new_converter(options, {}, {});
    } else {
        cx.converter->options.input_encoding = options.input_encoding;  // read as each page begins
    }
    return cx.converter;
}

}  // namespace txtsieve
