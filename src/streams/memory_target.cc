// A stream that stands for a disk file but works on memory: a page read from
// bytes the caller holds, or a file written to a string, with the same text rules.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "streams/stream_targets.h"

namespace txtsieve {

namespace detail {

ssize_t read_source(ByteStream& s, unsigned char* to, std::size_t room) {
    const std::size_t n = std::min(room, s.source_left);
    if (n > 0) std::memcpy(to, s.source, n);
    s.source += n;
    s.source_left -= n;
    return static_cast<ssize_t>(n);
}

bool append_to_sink(ByteStream& s, const unsigned char* p, std::size_t n) {
    try {
        s.sink->append(reinterpret_cast<const char*>(p), n);
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        return false;
    }
    return true;
}

}  // namespace detail

using namespace detail;

ByteStream* open_memory_input(ScratchStore& store, std::string_view bytes, std::string_view mode) {
    ByteStream* s = new_disk_stream(mode);
    if (!s || s->writing) {
        delete s;
        return nullptr;
    }
    s->source = reinterpret_cast<const unsigned char*>(bytes.data());
    s->source_left = bytes.size();
    link_open(store, s);
    return s;
}

ByteStream* open_string_output(ScratchStore& store, std::string& sink, std::string_view mode) {
    ByteStream* s = new_disk_stream(mode);
    if (!s || !s->writing) {
        delete s;
        return nullptr;
    }
    s->sink = &sink;
    link_open(store, s);
    return s;
}

}  // namespace txtsieve
