// The stream's core: opening by name and mode, the open streams of a store,
// push-back, lines, and the slow paths that hand on to a stream's target.
#include "streams/byte_stream.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "streams/stream_targets.h"

namespace txtsieve {

namespace detail {

// The stream must be fresh: its prev_open is not written here and has to be null already, which
// marks the head of the list.
void link_open(ScratchStore& store, ByteStream* s) {
    s->store = &store;
    s->next_open = store.open_streams;
    if (store.open_streams) store.open_streams->prev_open = s;
    store.open_streams = s;
}

// After the direction letter and an optional b, the rest must be empty or exactly " type=memory";
// "rw" leaves "w" and fails. binary and memory are set but not cleared, so the caller passes a
// fresh Mode.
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

// Closing both windows sends the inline read_byte and write_byte to the slow paths, which refuse a
// stream in error. wpos stays, so bytes already buffered can still go out in flush() or close().
void fail_stream(ByteStream& s, int error_number) {
    sync_scratch_writer(s);
    if (!s.error) s.error_number = error_number;
    s.error = true;
    s.rend = s.rpos;
    s.wend = s.wpos;
}

int no_data(ByteStream& s) {
    s.eof = true;
    return -1;
}

}  // namespace detail

using namespace detail;

namespace {

void unlink_open(ByteStream* s) {
    (s->prev_open ? s->prev_open->next_open : s->store->open_streams) = s->next_open;
    if (s->next_open) s->next_open->prev_open = s->prev_open;
}

bool is_open(const ByteStream* s) {
    if (!s->store) return false;
    for (const ByteStream* p = s->store->open_streams; p; p = p->next_open)
        if (p == s) return true;
    return false;
}

void park_window(ByteStream& s) {
    s.saved_rpos = s.rpos;
    s.saved_rend = s.rend;
    s.rend = s.rpos;
}

void restore_window(ByteStream& s) {
    s.rpos = s.saved_rpos;
    s.rend = s.saved_rend;
}

}  // namespace

ByteStream* open_stream(ScratchStore& store, std::string_view name, std::string_view mode) {
    Mode m;
    if (!parse_mode(mode, m)) return nullptr;
    if (name.empty()) {
        errno = ENOENT;
        return nullptr;
    }
    auto* s = new (std::nothrow) ByteStream;
    if (!s) return nullptr;
    s->writing = m.write;
    s->text = !m.memory && !m.binary;
    if (!(m.memory ? open_scratch_file(store, *s, name) : open_disk(*s, name))) {
        // Deleting the stream may change errno, so the reason is kept across it.
        const int error = errno;
        delete s;
        errno = error;
        return nullptr;
    }
    link_open(store, s);
    return s;
}

int read_byte_slow(ByteStream& s) {
    if (s.error || s.writing) {
        fail_stream(s);
        return -1;
    }
    if (s.pushed_count > 0) {
        const int c = s.pushed[--s.pushed_count];
        // The last pending byte brings the parked window back, so reading goes on where it had
        // stopped.
        if (s.pushed_count == 0) restore_window(s);
        s.last = StreamOp::read;
        return c;
    }
    if (s.eof) return -1;
    return s.file ? read_scratch(s) : read_disk(s);
}

int unread_byte(ByteStream& s, int c) {
    // Tested before the error and direction checks, so handing back the -1 of a finished read
    // changes nothing.
    if (c == -1) return -1;
    if (s.error || s.writing) {
        fail_stream(s);
        return -1;
    }
    if (s.pushed_count == 2) return -1;
    // Parked for the first pending byte alone: at the second the window is already empty, and
    // parking it again would overwrite the saved bounds and lose the unread bytes.
    if (s.pushed_count == 0) park_window(s);
    s.pushed[s.pushed_count++] = static_cast<unsigned char>(c);
    s.eof = false;
    s.last = StreamOp::read;
    return static_cast<unsigned char>(c);
}

std::string_view read_line(ByteStream& s, std::span<char> buffer) {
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
            // The search is bounded by the window and by the room left: with 3 places left and
            // "abcd\n" in the window, no line feed is found, "abc" is taken and the rest waits for
            // the next call.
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
    // Bytes gathered before the end or an error are still returned; with none, not even the NUL is
    // stored.
    if (n == 0) return {};
    out[n] = '\0';
    s.last = StreamOp::read;
    return {out, n};
}

int write_byte_slow(ByteStream& s, int c) {
    if (s.error || !s.writing) {
        fail_stream(s);
        return -1;
    }
    // close() writes out a disk stream on this mark. The inline write_byte does not set it, but a
    // new disk stream has no window, so its first buffered byte passes through here.
    s.last = StreamOp::write;
    const auto b = static_cast<unsigned char>(c);
    return s.file ? write_scratch(s, b) : write_disk(s, b);
}

// Empty text lands here too: it gives 0 on a good writer and -1 on a reader or a stream in error.
std::ptrdiff_t write_text_slow(ByteStream& s, std::string_view text) {
    if (s.error || !s.writing) {
        fail_stream(s);
        return -1;
    }
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* const end = p + text.size();
    // A block or more for a file written as it is, with nothing buffered
    // before it, goes out at once: copied into the buffer it would only
    // wait for the same write. Smaller texts are gathered as ever.
    if (!s.file && !s.text && !s.device && (!s.wpos || s.wpos == s.buffer) && text.size() >= kStreamBufferSize) {
        s.last = StreamOp::write;
        return write_unbuffered(s, p, text.size()) ? static_cast<std::ptrdiff_t>(text.size()) : -1;
    }
    while (p != end) {
        const auto room = static_cast<std::size_t>(s.wend - s.wpos);
        // One byte through the slow path opens the window, after writing out a full buffer. With a
        // 4096-byte buffer, 5000 bytes on a new text-mode file go as 1 byte, 4095 copied, 1 byte
        // after the write-out and 903 copied. A device gets no window, so its bytes go singly.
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

// On a reader this drops the pushed-back bytes and returns to the window behind them. write_out
// gives 0 for readers and scratch streams, hence the separate look at error.
int flush(ByteStream& s) {
    if (s.pushed_count > 0) {
        s.pushed_count = 0;
        restore_window(s);
    }
    sync_scratch_writer(s);
    if (write_out(s) != 0) return -1;
    return s.error ? -1 : 0;
}

int close(ByteStream* s) {
    if (!s || !is_open(s)) return -1;
    int result = s->error ? -1 : 0;
    if (s->file) {
        if (s->writing) {
            sync_scratch_writer(*s);
            s->file->writer = nullptr;
        }
        --s->file->open_count;
    } else {
        if (s->last == StreamOp::write && write_out(*s) != 0) result = -1;
        // An owned descriptor is closed even when the write-out has failed.
        if (s->owns_fd && ::close(s->fd) != 0) result = -1;
    }
    const int error = errno;  // a failing close's reason outlives the stream
    unlink_open(s);
    delete s;
    errno = error;
    return result;
}

// close() unlinks the head even when it reports a failure, so the loop comes to an end.
void close_all_streams(ScratchStore& store) {
    while (store.open_streams) close(store.open_streams);
}

int remove_file(ScratchStore& store, std::string_view name) {
    if (name.empty()) return -1;
    if (ScratchFile* file = find_scratch_file(store, name)) {
        if (file->open_count > 0) return -1;
        erase_scratch_file(store, *file);
        return 0;
    }
    // c_str() is read up to the first NUL, so "a\0b" would otherwise remove the file "a".
    if (name.find('\0') != std::string_view::npos) return -1;
    return ::unlink(std::string(name).c_str()) == 0 ? 0 : -1;
}

}  // namespace txtsieve
