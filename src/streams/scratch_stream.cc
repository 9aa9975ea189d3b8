#include "streams/scratch_stream.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

namespace txtsieve {
namespace {

void link_open(ScratchStore& store, ScratchStream* s) {
    s->store = &store;
    s->next_open = store.open_streams;
    if (store.open_streams) store.open_streams->prev_open = s;
    store.open_streams = s;
}

void unlink_open(ScratchStream* s) {
    (s->prev_open ? s->prev_open->next_open : s->store->open_streams) = s->next_open;
    if (s->next_open) s->next_open->prev_open = s->prev_open;
}

bool is_open(const ScratchStream* s) {
    if (!s->store) return false;
    for (const ScratchStream* p = s->store->open_streams; p; p = p->next_open)
        if (p == s) return true;
    return false;
}

struct Mode {
    bool write = false;
    bool binary = false;
    bool memory = false;
};

// A direction letter, an optional "b", an optional " type=memory"; nothing else.
bool parse_mode(std::string_view text, Mode& mode) {
    if (text.empty() || (text[0] != 'r' && text[0] != 'w')) return false;
    mode.write = text[0] == 'w';
    text.remove_prefix(1);
    if (!text.empty() && text[0] == 'b') {
        mode.binary = true;
        text.remove_prefix(1);
    }
    if (text == " type=memory") {
        mode.memory = true;
        return true;
    }
    return text.empty();
}

// Empties both windows without moving their positions, so every later
// operation takes a slow path and fails there.
void fail_stream(ScratchStream& s, int error_number = 0) {
    sync_scratch_writer(s);
    if (!s.error) s.error_number = error_number;
    s.error = true;
    s.rend = s.rpos;
    s.wend = s.wpos;
}

void park_window(ScratchStream& s) {
    s.saved_rpos = s.rpos;
    s.saved_rend = s.rend;
    s.rend = s.rpos;
}

void restore_window(ScratchStream& s) {
    s.rpos = s.saved_rpos;
    s.rend = s.saved_rend;
}

int no_data(ScratchStream& s) {
    s.eof = true;
    return -1;
}

// --- disk targets -----------------------------------------------------------

void describe_fd(ScratchStream& s, int fd, const struct stat& st) {
    s.fd = fd;
    s.buffer = s.own_buffer;
    s.device = S_ISCHR(st.st_mode);
    s.pipe_or_device = s.device || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode);
    s.marker_ends = s.pipe_or_device;
    s.file_device = st.st_dev;
    s.file_inode = st.st_ino;
    s.regular_size = S_ISREG(st.st_mode) ? st.st_size : -1;
}

bool open_disk(ScratchStream& s, std::string_view name) {
    if (name.find('\0') != std::string_view::npos) {
        errno = ENOENT;
        return false;
    }
    const std::string path(name);
    const int fd = s.writing ? ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)
                             : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    if (::fstat(fd, &st) != 0 || (!s.writing && S_ISDIR(st.st_mode))) {
        const int error = S_ISDIR(st.st_mode) ? EISDIR : errno;
        ::close(fd);
        errno = error;
        return false;
    }
    describe_fd(s, fd, st);
    s.owns_fd = true;
    return true;
}

// Applies the text rules to a chunk of `len` bytes in place and gives the
// length left: a pipe ends at its first 0x1A; a CR or (in a regular file) a
// 0x1A that ends the chunk is held until its successor is seen; each CR LF
// pair becomes LF.
std::size_t translate(ScratchStream& s, unsigned char* base, std::size_t len) {
    if (s.marker_ends) {
        if (const void* sub = std::memchr(base, 0x1A, len)) {
            len = static_cast<std::size_t>(static_cast<const unsigned char*>(sub) - base);
            s.ended = true;
        }
    }
    if (!s.ended && len > 0 && (base[len - 1] == 0x0D || (base[len - 1] == 0x1A && !s.marker_ends)))
        s.held = base[--len];
    auto* w = static_cast<unsigned char*>(std::memchr(base, 0x0D, len));
    if (!w) return len;
    const unsigned char* r = w;
    const unsigned char* const end = base + len;
    while (r < end) {
        const auto* cr = static_cast<const unsigned char*>(std::memchr(r, 0x0D, static_cast<std::size_t>(end - r)));
        if (!cr) cr = end;
        if (w != r) std::memmove(w, r, static_cast<std::size_t>(cr - r));
        w += cr - r;
        r = cr;
        // CRs that no LF follows stay, a run of them at a time.
        while (r < end && *r == 0x0D && !(r + 1 < end && r[1] == 0x0A)) *w++ = *r++;
        if (r < end && *r == 0x0D) ++r;  // the pair's CR goes; its LF is copied with the next run
    }
    return static_cast<std::size_t>(w - base);
}

// Up to `room` bytes from the OS or the caller's memory; -1 with errno on an
// error. A descriptor without data yet (non-blocking) is waited for.
ssize_t read_chunk(ScratchStream& s, unsigned char* to, std::size_t room) {
    if (s.source || s.fd < 0) {
        const std::size_t n = std::min(room, s.source_left);
        if (n > 0) std::memcpy(to, s.source, n);
        s.source += n;
        s.source_left -= n;
        return static_cast<ssize_t>(n);
    }
    for (;;) {
        const ssize_t n = ::read(s.fd, to, room);
        if (n >= 0 || errno == EINTR) {
            if (n >= 0) return n;
            continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
        pollfd ready = {s.fd, POLLIN, 0};
        if (::poll(&ready, 1, -1) < 0 && errno != EINTR) return -1;
    }
}

// Reads the next chunk into [base, base + chunk), text rules applied, and
// gives its length (chunk is at least 2: a held byte and one more). 0 when
// the OS has no more data (remembered, so a console is not asked again) or
// reports an error, which also sets the end-of-file indicator so that every
// pass comes to an end.
std::size_t read_text_chunk(ScratchStream& s, unsigned char* base, std::size_t chunk) {
    while (!s.ended && !s.error) {
        std::size_t start = 0;
        if (s.held >= 0) base[start++] = static_cast<unsigned char>(s.held);
        const ssize_t n = read_chunk(s, base + start, chunk - start);
        if (n < 0) {
            fail_stream(s, errno);
            s.eof = true;
            return 0;
        }
        const int held = s.held;
        s.held = -1;
        std::size_t len = start + static_cast<std::size_t>(n);
        if (n == 0) {
            s.ended = true;
            // A CR without successor is data; a file's very last 0x1A is not.
            len = held == 0x0D ? 1 : 0;
        } else if (s.text) {
            len = translate(s, base, len);
        }
        if (len > 0) return len;
    }
    return 0;
}

// Refills the stream's buffer; false at the end of the data or on an error.
bool fill(ScratchStream& s) {
    const std::size_t chunk = s.pipe_or_device ? kStreamBufferSize : s.buffer_size;
    const std::size_t len = read_text_chunk(s, s.buffer, chunk);
    if (len == 0) return false;
    s.rpos = s.buffer;
    s.rend = s.buffer + len;
    return true;
}

int read_disk(ScratchStream& s) {
    if (s.rpos == s.rend && !fill(s)) return no_data(s);
    s.last = StreamOp::read;
    return *s.rpos++;
}

// Hands n bytes to the OS or the caller's string; false with errno set when
// they could not all go.
bool write_all(ScratchStream& s, const unsigned char* p, std::size_t n) {
    if (s.sink) {
        try {
            s.sink->append(reinterpret_cast<const char*>(p), n);
        } catch (const std::bad_alloc&) {
            errno = ENOMEM;
            return false;
        }
        return true;
    }
    while (n > 0) {
        const ssize_t done = ::write(s.fd, p, n);
        if (done < 0 && errno == EINTR) continue;
        if (done < 0) return false;
        if (done == 0) {
            errno = EIO;
            return false;
        }
        p += done;
        n -= static_cast<std::size_t>(done);
    }
    return true;
}

// Sends the buffered bytes on, each line feed as CR LF in text mode. On
// failure the bytes are lost and the stream is in error.
int write_out(ScratchStream& s) {
    if (!s.writing || s.file || !s.wpos) return 0;
    const unsigned char* p = s.buffer;
    const unsigned char* const end = s.wpos;
    bool ok = true;
    if (!s.text) {
        ok = write_all(s, p, static_cast<std::size_t>(end - p));
    } else {
        // Translated a slice at a time, into the room attached or else on
        // the stack, so the room needed stays bounded whatever the buffer's size.
        constexpr std::size_t kStackSlice = 4 * kStreamBufferSize;
        unsigned char stack_room[2 * kStackSlice];
        unsigned char* const out = s.line_end_room ? s.line_end_room : stack_room;
        const std::size_t slice = s.line_end_room ? s.line_end_room_size / 2 : kStackSlice;
        while (ok && p != end) {
            const unsigned char* const slice_end = p + std::min<std::size_t>(slice, static_cast<std::size_t>(end - p));
            std::size_t n = 0;
            while (p != slice_end) {
                const std::size_t run = find_byte({p, static_cast<std::size_t>(slice_end - p)}, '\n');
                const unsigned char* lf = p + run == slice_end ? nullptr : p + run;
                const unsigned char* stop = lf ? lf : slice_end;
                std::memcpy(out + n, p, static_cast<std::size_t>(stop - p));
                n += static_cast<std::size_t>(stop - p);
                p = stop;
                if (lf) {
                    out[n++] = '\r';
                    out[n++] = '\n';
                    ++p;
                }
            }
            ok = write_all(s, out, n);
        }
    }
    s.wpos = s.buffer;
    s.wend = s.device ? s.wpos : s.buffer + s.buffer_size;
    if (ok) return 0;
    fail_stream(s, errno);
    return -1;
}

int write_disk(ScratchStream& s, unsigned char b) {
    if (!s.wpos) s.wpos = s.buffer;
    if (s.wpos == s.buffer + s.buffer_size && write_out(s) != 0) return -1;
    *s.wpos++ = b;
    // A console gets no window, so every byte comes here and a line leaves at once.
    if (!s.device) {
        s.wend = s.buffer + s.buffer_size;
    } else {
        s.wend = s.wpos;
        if (b == '\n' && write_out(s) != 0) return -1;
    }
    return b;
}

// --- scratch targets --------------------------------------------------------

bool open_scratch_file(ScratchStore& store, ScratchStream& s, std::string_view name) {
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

// Moves the read window to the next stored bytes, if there are any.
bool next_scratch_window(ScratchStream& s) {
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
        ScratchBlock* const done = b;
        b = b->next;
        offset = 0;
        if (s.consume && file.head == done) drop_first_scratch_block(*s.store, file);
    }
    if (b) {
        // Stay on the last block, so bytes a writer adds later are found.
        s.block = b;
        s.rpos = s.rend = b->data() + offset;
    }
    return false;
}

int read_scratch(ScratchStream& s) {
    if (s.rpos == s.rend && !next_scratch_window(s)) return no_data(s);
    s.last = StreamOp::read;
    return *s.rpos++;
}

// Gives the writer a new block to write in; false (the stream in error) when
// memory is exhausted.
bool next_scratch_block(ScratchStream& s) {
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

int write_scratch(ScratchStream& s, unsigned char b) {
    if (!next_scratch_block(s)) return -1;
    *s.wpos++ = b;
    return b;
}

// A new stream for a disk mode "r", "rb", "w" or "wb"; nullptr for any other.
ScratchStream* new_disk_stream(std::string_view mode) {
    Mode m;
    if (!parse_mode(mode, m) || m.memory) return nullptr;
    auto* s = new (std::nothrow) ScratchStream;
    if (!s) return nullptr;
    s->writing = m.write;
    s->text = !m.binary;
    s->buffer = s->own_buffer;
    return s;
}

}  // namespace

void sync_scratch_writer(ScratchStream& s) {
    if (s.file && s.writing && s.block) s.block->used = static_cast<std::size_t>(s.wpos - s.block->data());
}

ScratchStream* open_stream(ScratchStore& store, std::string_view name, std::string_view mode) {
    Mode m;
    if (!parse_mode(mode, m)) return nullptr;
    if (name.empty()) {
        errno = ENOENT;
        return nullptr;
    }
    auto* s = new (std::nothrow) ScratchStream;
    if (!s) return nullptr;
    s->writing = m.write;
    s->text = !m.memory && !m.binary;
    if (!(m.memory ? open_scratch_file(store, *s, name) : open_disk(*s, name))) {
        const int error = errno;
        delete s;
        errno = error;
        return nullptr;
    }
    link_open(store, s);
    return s;
}

ScratchStream* open_fd_stream(ScratchStore& store, int fd, std::string_view mode, bool owns) {
    ScratchStream* s = new_disk_stream(mode);
    if (!s) return nullptr;
    struct stat st = {};
    ::fstat(fd, &st);  // a closed descriptor counts as a regular file and fails at the first use
    describe_fd(*s, fd, st);
    s->owns_fd = owns;
    link_open(store, s);
    return s;
}

ScratchStream* open_memory_input(ScratchStore& store, std::string_view bytes, std::string_view mode) {
    ScratchStream* s = new_disk_stream(mode);
    if (!s || s->writing) {
        delete s;
        return nullptr;
    }
    s->source = reinterpret_cast<const unsigned char*>(bytes.data());
    s->source_left = bytes.size();
    link_open(store, s);
    return s;
}

ScratchStream* open_string_output(ScratchStore& store, std::string& sink, std::string_view mode) {
    ScratchStream* s = new_disk_stream(mode);
    if (!s || !s->writing) {
        delete s;
        return nullptr;
    }
    s->sink = &sink;
    link_open(store, s);
    return s;
}

int read_byte_slow(ScratchStream& s) {
    if (s.error || s.writing) {
        fail_stream(s);
        return -1;
    }
    if (s.pushed_count > 0) {
        const int c = s.pushed[--s.pushed_count];
        if (s.pushed_count == 0) restore_window(s);
        s.last = StreamOp::read;
        return c;
    }
    if (s.eof) return -1;
    return s.file ? read_scratch(s) : read_disk(s);
}

std::span<unsigned char> read_into(ScratchStream& in, ScratchStream& out) {
    // Less room than a pipe's chunk is left to the usual path, which fills
    // the end of a block from the input's buffer.
    constexpr std::size_t kLeastRoom = kStreamBufferSize;
    if (in.file || in.writing || in.pipe_or_device || in.error || in.eof || in.ended || in.pushed_count > 0 ||
        in.rpos != in.rend || !out.file || !out.writing || out.error)
        return {};
    if (out.wpos == out.wend && !next_scratch_block(out)) return {};
    const auto room = static_cast<std::size_t>(out.wend - out.wpos);
    if (room < kLeastRoom) return {};
    const std::size_t len = read_text_chunk(in, out.wpos, room);
    in.last = StreamOp::read;
    out.last = StreamOp::write;
    const std::span<unsigned char> got(out.wpos, len);
    out.wpos += len;
    return got;
}

ssize_t read_raw(ScratchStream& s, std::span<unsigned char> buffer) {
    if (s.file || s.writing || s.error) {
        errno = EBADF;
        return -1;
    }
    if (s.ended) return 0;
    const std::size_t room = s.pipe_or_device ? std::min(buffer.size(), kStreamBufferSize) : buffer.size();
    const ssize_t n = read_chunk(s, buffer.data(), room);
    if (n < 0) fail_stream(s, errno);
    if (n == 0) s.ended = true;
    s.last = StreamOp::read;
    return n;
}

void discard_output(ScratchStream& s) {
    if (!s.writing || s.file) return;
    if (s.wpos) s.wpos = s.buffer;
    s.last = StreamOp::none;
    if (s.regular_size >= 0 && s.fd >= 0) {
        [[maybe_unused]] const int ignored = ::ftruncate(s.fd, 0);  // a file that cannot be emptied is told no otherwise
    }
    if (s.sink) s.sink->clear();
}

int unread_byte(ScratchStream& s, int c) {
    if (c == -1) return -1;
    if (s.error || s.writing) {
        fail_stream(s);
        return -1;
    }
    if (s.pushed_count == 2) return -1;
    if (s.pushed_count == 0) park_window(s);
    s.pushed[s.pushed_count++] = static_cast<unsigned char>(c);
    s.eof = false;
    s.last = StreamOp::read;
    return static_cast<unsigned char>(c);
}

std::string_view read_line(ScratchStream& s, std::span<char> buffer) {
    if (s.error || s.writing) {
        fail_stream(s);
        return {};
    }
    if (buffer.size() < 2) return {};
    char* const out = buffer.data();
    const std::size_t max = buffer.size() - 1;
    std::size_t n = 0;
    while (n < max) {
        // The window is taken in one piece, up to and including a line feed.
        if (s.rpos != s.rend) {
            const std::size_t avail = std::min(static_cast<std::size_t>(s.rend - s.rpos), max - n);
            const void* lf = std::memchr(s.rpos, '\n', avail);
            const std::size_t take = lf ? static_cast<std::size_t>(static_cast<const unsigned char*>(lf) - s.rpos) + 1 : avail;
            std::memcpy(out + n, s.rpos, take);
            s.rpos += take;
            n += take;
            if (lf) break;
            continue;
        }
        const int c = read_byte(s);
        if (c < 0) break;
        out[n++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    if (n == 0) return {};
    out[n] = '\0';
    s.last = StreamOp::read;
    return {out, n};
}

int write_byte_slow(ScratchStream& s, int c) {
    if (s.error || !s.writing) {
        fail_stream(s);
        return -1;
    }
    s.last = StreamOp::write;
    const auto b = static_cast<unsigned char>(c);
    return s.file ? write_scratch(s, b) : write_disk(s, b);
}

std::ptrdiff_t write_text_slow(ScratchStream& s, std::string_view text) {
    if (s.error || !s.writing) {
        fail_stream(s);
        return -1;
    }
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* const end = p + text.size();
    while (p != end) {
        const auto room = static_cast<std::size_t>(s.wend - s.wpos);
        if (room == 0) {
            if (write_byte_slow(s, *p++) < 0) return -1;
            continue;
        }
        const std::size_t take = std::min(room, static_cast<std::size_t>(end - p));
        std::memcpy(s.wpos, p, take);
        s.wpos += take;
        p += take;
    }
    return static_cast<std::ptrdiff_t>(text.size());
}

int flush(ScratchStream& s) {
    if (s.pushed_count > 0) {
        s.pushed_count = 0;
        restore_window(s);
    }
    sync_scratch_writer(s);
    if (write_out(s) != 0) return -1;
    return s.error ? -1 : 0;
}

int close(ScratchStream* s) {
    if (!s || !is_open(s)) return -1;
    int result = s->error ? -1 : 0;
    if (s->file) {
        if (s->writing) {
            sync_scratch_writer(*s);
            s->file->writer = nullptr;
        }
        --s->file->open_count;
        if (s->consume) empty_scratch_file(*s->store, *s->file);
    } else {
        if (s->last == StreamOp::write && write_out(*s) != 0) result = -1;
        if (s->owns_fd && ::close(s->fd) != 0) result = -1;
    }
    const int error = errno;  // a failing close's reason outlives the stream
    unlink_open(s);
    delete s;
    errno = error;
    return result;
}

void hand_over(ScratchStream& s) {
    if (s.file && !s.writing && !s.file->writer && s.file->open_count == 1) s.consume = true;
}

void close_all_streams(ScratchStore& store) {
    while (store.open_streams) close(store.open_streams);
}

void attach_buffer(ScratchStream& s, std::span<unsigned char> buffer, std::span<unsigned char> line_end_room) {
    if (s.file || s.last != StreamOp::none || buffer.size() < kStreamBufferSize) return;
    s.buffer = buffer.data();
    s.buffer_size = buffer.size();
    if (line_end_room.size() >= 2 * buffer.size()) {
        s.line_end_room = line_end_room.data();
        s.line_end_room_size = line_end_room.size();
    }
}

int remove_file(ScratchStore& store, std::string_view name) {
    if (name.empty()) return -1;
    if (ScratchFile* file = find_scratch_file(store, name)) {
        if (file->open_count > 0) return -1;
        erase_scratch_file(store, *file);
        return 0;
    }
    if (name.find('\0') != std::string_view::npos) return -1;
    return ::unlink(std::string(name).c_str()) == 0 ? 0 : -1;
}

}  // namespace txtsieve
