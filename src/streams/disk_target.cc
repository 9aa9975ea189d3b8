// A stream on a descriptor: a regular file, a pipe, a socket or a device,
// read and written a buffer at a time.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "streams/stream_targets.h"

namespace txtsieve {

namespace detail {

namespace {

void describe_fd(ByteStream& s, int fd, const struct stat& st) {
    s.fd = fd;
    s.buffer = s.own_buffer;
    s.device = S_ISCHR(st.st_mode);
    s.pipe_or_device = s.device || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode);
    s.marker_ends = s.pipe_or_device;
    s.file_device = st.st_dev;
    s.file_inode = st.st_ino;
    s.regular_size = S_ISREG(st.st_mode) ? st.st_size : -1;
}

// Up to `room` bytes from the OS; -1 with errno on an error. A descriptor
// without data yet (non-blocking) is waited for.
ssize_t read_chunk(ByteStream& s, unsigned char* to, std::size_t room) {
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

// Refills the stream's buffer; false at the end of the data or on an error.
bool fill(ByteStream& s) {
    const std::size_t chunk = s.pipe_or_device ? kStreamBufferSize : s.buffer_size;
    const std::size_t len = read_text_chunk(s, s.buffer, chunk);
    if (len == 0) return false;
    s.rpos = s.buffer;
    s.rend = s.buffer + len;
    return true;
}

// Hands n bytes to the OS; false with errno set when they could not all go.
bool write_all(ByteStream& s, const unsigned char* p, std::size_t n) {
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

}  // namespace

bool open_disk(ByteStream& s, std::string_view name) {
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

// The chunk is at least 2: a held byte and one more. 0 when the OS has no
// more data (remembered, so a console is not asked again) or reports an
// error, which also sets the end-of-file indicator so that every pass comes
// to an end.
std::size_t read_text_chunk(ByteStream& s, unsigned char* base, std::size_t chunk) {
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

int read_disk(ByteStream& s) {
    if (s.rpos == s.rend && !fill(s)) return no_data(s);
    s.last = StreamOp::read;
    return *s.rpos++;
}

// On failure the bytes are lost and the stream is in error.
int write_out(ByteStream& s) {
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
            const std::size_t take = std::min<std::size_t>(slice, static_cast<std::size_t>(end - p));
            const std::size_t n = expand_line_feeds({p, take}, out);
            p += take;
            ok = write_all(s, out, n);
        }
    }
    s.wpos = s.buffer;
    s.wend = s.device ? s.wpos : s.buffer + s.buffer_size;
    if (ok) return 0;
    fail_stream(s, errno);
    return -1;
}

bool write_unbuffered(ByteStream& s, const unsigned char* p, std::size_t n) {
    if (write_all(s, p, n)) return true;
    fail_stream(s, errno);
    return false;
}

int write_disk(ByteStream& s, unsigned char b) {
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

ByteStream* new_disk_stream(std::string_view mode) {
    Mode m;
    if (!parse_mode(mode, m) || m.memory) return nullptr;
    auto* s = new (std::nothrow) ByteStream;
    if (!s) return nullptr;
    s->writing = m.write;
    s->text = !m.binary;
    s->buffer = s->own_buffer;
    return s;
}

}  // namespace detail

using namespace detail;

namespace {

ByteStream* stream_on_fd(ScratchStore& store, int fd, std::string_view mode, bool owns, const struct stat& st) {
    ByteStream* s = new_disk_stream(mode);
    if (!s) return nullptr;
    describe_fd(*s, fd, st);
    s->owns_fd = owns;
    link_open(store, s);
    return s;
}

}  // namespace

ByteStream* open_fd_stream(ScratchStore& store, int fd, std::string_view mode, bool owns) {
    struct stat st = {};
    ::fstat(fd, &st);  // a closed descriptor counts as a regular file and fails at the first use
    return stream_on_fd(store, fd, mode, owns, st);
}

ByteStream* open_fd_stream(ScratchStore& store, int fd, std::string_view mode, bool owns, const struct stat& status) {
    return stream_on_fd(store, fd, mode, owns, status);
}

ByteStream* open_new_file_stream(ScratchStore& store, int fd, std::string_view mode) {
    struct stat st = {};
    st.st_mode = S_IFREG;  // what fstat would say of it, but which file it is
    return stream_on_fd(store, fd, mode, true, st);
}

ssize_t read_raw(ByteStream& s, std::span<unsigned char> buffer) {
    if (s.file || s.writing || s.error) {
        errno = EBADF;
        return -1;
    }
    if (s.ended) return 0;
    const std::size_t room = s.pipe_or_device ? std::min(buffer.size(), kStreamBufferSize) : buffer.size();
    const ssize_t n = read_chunk(s, buffer.data(), room);
    if (n < 0) fail_stream(s, errno);
    if (n == 0) s.ended = true;
    // A regular file that gave fewer bytes than asked, and with them all it
    // held when opened, had no more at that read: a second read would learn
    // only that. (A file of size 0, as those of /proc are, is read to its end.)
    if (n > 0 && (s.raw_read += n) == s.regular_size && static_cast<std::size_t>(n) < room) s.ended = true;
    s.last = StreamOp::read;
    return n;
}

void discard_output(ByteStream& s) {
    if (!s.writing || s.file) return;
    if (s.wpos) s.wpos = s.buffer;
    s.last = StreamOp::none;
    if (s.regular_size >= 0 && s.fd >= 0) {
        [[maybe_unused]] const int ignored = ::ftruncate(s.fd, 0);  // a file that cannot be emptied is told no otherwise
    }
}

int restart_output(ByteStream& s) {
    if (!s.writing || s.file || s.regular_size < 0 || s.fd < 0) {
        errno = EINVAL;
        return -1;
    }
    if (::ftruncate(s.fd, 0) != 0 || ::lseek(s.fd, 0, SEEK_SET) != 0) return -1;
    // An empty window: the next write takes the slow path, which marks the
    // stream as written to again.
    s.wpos = s.buffer;
    s.wend = s.buffer;
    s.error = false;
    s.error_number = 0;
    s.last = StreamOp::none;
    return 0;
}

void attach_buffer(ByteStream& s, std::span<unsigned char> buffer, std::span<unsigned char> line_end_room) {
    if (s.file || s.last != StreamOp::none || buffer.size() < kStreamBufferSize) return;
    s.buffer = buffer.data();
    s.buffer_size = buffer.size();
    if (line_end_room.size() >= 2 * buffer.size()) {
        s.line_end_room = line_end_room.data();
        s.line_end_room_size = line_end_room.size();
    }
}

}  // namespace txtsieve
