// A stream on a scratch file of the store: a chain of blocks, read and
// written in place through the stream's windows.
#include <cerrno>

#include "streams/stream_targets.h"

namespace txtsieve {

namespace detail {

bool open_scratch_file(ScratchStore& store, ByteStream& s, std::string_view name) {
    ScratchFile* file = find_scratch_file(store, name);
    if (s.writing) {
        if (!file) {
            file = add_scratch_file(store, name);
            if (!file) return false;
        } else if (file->open_count > 0) {
            return false;
        } else {
            empty_scratch_file(store, *file);
        }
        file->writer = &s;
    } else if (!file) {
        return false;
    }
    ++file->open_count;
    s.file = file;
    return true;
}

namespace {

// Moves the read window to the next stored bytes, if there are any.
bool next_scratch_window(ByteStream& s) {
    ScratchFile& file = *s.file;
    if (file.writer) sync_scratch_writer(*file.writer);
    ScratchBlock* b = s.block;
    std::size_t offset = b ? static_cast<std::size_t>(s.rend - b->data()) : 0;
    if (!b) b = file.head;
    while (b) {
        if (offset < b->used) {
            s.block = b;
            s.rpos = b->data() + offset;
            s.rend = b->data() + b->used;
            return true;
        }
        if (!b->next) break;
        b = b->next;
        offset = 0;
    }
    if (b) {
        // Stay on the last block, so bytes a writer adds later are found.
        s.block = b;
        s.rpos = s.rend = b->data() + offset;
    }
    return false;
}

}  // namespace

int read_scratch(ByteStream& s) {
    if (s.rpos == s.rend && !next_scratch_window(s)) return no_data(s);
    s.last = StreamOp::read;
    return *s.rpos++;
}

bool next_scratch_block(ByteStream& s) {
    sync_scratch_writer(s);
    ScratchBlock* block = append_scratch_block(*s.store, *s.file);
    if (!block) {
        fail_stream(s, ENOMEM);
        return false;
    }
    s.block = block;
    s.wpos = block->data();
    s.wend = block->data() + block->capacity;
    return true;
}

int write_scratch(ByteStream& s, unsigned char b) {
    if (!next_scratch_block(s)) return -1;
    *s.wpos++ = b;
    return b;
}

}  // namespace detail

void sync_scratch_writer(ByteStream& s) {
    if (s.file && s.writing && s.block) s.block->used = static_cast<std::size_t>(s.wpos - s.block->data());
}

}  // namespace txtsieve
