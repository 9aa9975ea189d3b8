#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "common/byte_search.h"
#include "streams/scratch_store.h"

namespace txtsieve {

/// The chunk a pipe or a device is read in, and the size of a stream's own
/// buffer. A regular file may be given a larger buffer (attach_buffer).
inline constexpr std::size_t kStreamBufferSize = 4096;

enum class StreamOp : unsigned char { none, read, write };

/// An open stream on a disk file or on a scratch file. The passes never know
/// which: both targets are read and written through the same two windows, and
/// only the slow paths tell them apart.
struct ByteStream {
    // [rpos, rend): bytes the inline read_byte may deliver as they are.
    const unsigned char* rpos = nullptr;
    const unsigned char* rend = nullptr;
    // [wpos, wend): room the inline write_byte may fill.
    unsigned char* wpos = nullptr;
    unsigned char* wend = nullptr;

    bool writing = false;  // direction, fixed at open
    bool text = false;     // CR LF rules; only ever true for disk targets
    bool eof = false;
    bool error = false;
    int error_number = 0;  // errno of the first failure the system reported, or 0
    StreamOp last = StreamOp::none;

    unsigned char pushed[2] = {};
    int pushed_count = 0;
    // The read window is parked here while pushed-back bytes are pending, so
    // that the inline path falls through to the slow one and delivers them first.
    const unsigned char* saved_rpos = nullptr;
    const unsigned char* saved_rend = nullptr;

    // Disk target.
    int fd = -1;
    bool owns_fd = false;
    bool pipe_or_device = false;  // read a chunk at a time, never straight into scratch memory
    bool marker_ends = false;     // the first 0x1A ends the input (a pipe's or a device's, unless told otherwise)
    bool device = false;          // a character device is written out at every line feed
    bool ended = false;           // no more data will come from the OS
    // What fstat told at open: which file it is, and the size of a regular one.
    dev_t file_device = 0;
    ino_t file_inode = 0;
    off_t regular_size = -1;      // -1 when not a regular file
    off_t raw_read = 0;           // the bytes read_raw has taken
    int held = -1;                // a CR or end marker that waits for its successor
    unsigned char* buffer = nullptr;
    std::size_t buffer_size = kStreamBufferSize;
    // Where a text-mode writer turns its line feeds into CR LF on write-out;
    // null: a slice at a time on the stack.
    unsigned char* line_end_room = nullptr;
    std::size_t line_end_room_size = 0;

    // Scratch target.
    ScratchStore* store = nullptr;  // the store it was opened on
    ScratchFile* file = nullptr;
    ScratchBlock* block = nullptr;  // the block the window lies in

    ByteStream* prev_open = nullptr;
    ByteStream* next_open = nullptr;
    unsigned char own_buffer[kStreamBufferSize];
};

/// Opens `name` on `store` with one of the modes "r", "w" (disk files, CR LF
/// rules), "rb", "wb" (disk files, bytes untouched) or "r type=memory",
/// "rb type=memory", "w type=memory", "wb type=memory" (scratch files, bytes
/// untouched). The name is taken byte for byte; an empty name, a missing file
/// or a directory to read, a file that cannot be created, or a scratch file
/// open elsewhere for a write mode give nullptr, with errno set where the
/// system gave a reason.
ByteStream* open_stream(ScratchStore& store, std::string_view name, std::string_view mode);

/// A disk stream on an open descriptor, in mode "r", "rb", "w" or "wb"; the
/// stream closes `fd` when `owns` is set. nullptr (fd untouched) for a bad mode
/// or without memory.
ByteStream* open_fd_stream(ScratchStore& store, int fd, std::string_view mode, bool owns);
/// The same, with what fstat told of `fd` already at hand.
ByteStream* open_fd_stream(ScratchStore& store, int fd, std::string_view mode, bool owns, const struct stat& status);

/// The same on a file the caller has just made with O_CREAT | O_EXCL, which
/// the stream then owns: a new, empty regular file, so the system is not
/// asked what it is (the stream's file_device and file_inode stay 0).
ByteStream* open_new_file_stream(ScratchStore& store, int fd, std::string_view mode);

/// Makes a read stream on a pipe, a socket or a device take 0x1A as a regular
/// file does, dropping only a final one, instead of ending at the first: so
/// the same bytes read the same however they arrive. Before the first read.
inline void read_marker_as_in_a_file(ByteStream& s) { s.marker_ends = false; }

/// Reads up to buffer.size() bytes of a disk stream's data as they are, no
/// text rule applied, for a caller that applies them itself (a pipe or a
/// device a chunk at most). Gives the count, 0 at the end, or -1 with errno
/// (the stream then in error).
ssize_t read_raw(ByteStream& s, std::span<unsigned char> buffer);

/// Drops what a disk writer holds unwritten and empties a regular file it
/// writes, so that closing it leaves an empty file.
void discard_output(ByteStream& s);

/// Takes a regular file's writer back to an empty file at its start, what
/// it held and its error dropped, so that its bytes can be written anew.
/// 0, or -1 (errno set) for any other stream or when the file cannot be
/// emptied.
int restart_output(ByteStream& s);

/// Everything the inline read_byte does not: push-back, refills (where the
/// CR LF and 0x1A rules are applied to a whole chunk), the end of the data
/// and errors.
int read_byte_slow(ByteStream& s);

/// The next byte 0..255, or -1 when none is delivered. The end of the data is
/// told by at_end(), not by the value: 0xFF is data.
inline int read_byte(ByteStream& s) {
    if (s.rpos != s.rend) return *s.rpos++;
    return read_byte_slow(s);
}

/// The bytes the next read_byte calls would deliver without a slow path, as
/// they are; empty when the next read needs one. Lets a pass move a run of
/// ordinary bytes at once.
inline std::span<const unsigned char> read_window(const ByteStream& s) {
    return {s.rpos, static_cast<std::size_t>(s.rend - s.rpos)};
}

/// Takes the first n bytes of read_window() as read.
inline void skip_bytes(ByteStream& s, std::size_t n) { s.rpos += n; }

/// True once a read has found no more data (a read error sets it too, so that
/// every pass ends).
inline bool at_end(const ByteStream& s) { return s.eof; }

/// True after a failed read, write or a use in the wrong direction.
inline bool has_error(const ByteStream& s) { return s.error; }

/// Pushes a byte back for the next read; at most two are held, last in first
/// out. Gives the byte, or -1 (for -1 itself, a third byte, or a write stream).
int unread_byte(ByteStream& s, int c);

/// Reads up to and including a line feed, at most buffer.size() - 1 bytes, and
/// stores a NUL after them. Gives the bytes stored, or an empty view (buffer
/// untouched) when none was.
std::string_view read_line(ByteStream& s, std::span<char> buffer);

/// Everything the inline write_byte does not: the first write, a full window,
/// growth of a scratch file, write-out to disk and errors.
int write_byte_slow(ByteStream& s, int c);

/// Writes one byte; gives it as 0..255, or -1 on failure.
inline int write_byte(ByteStream& s, int c) {
    if (s.wpos != s.wend) {
        *s.wpos++ = static_cast<unsigned char>(c);
        return static_cast<unsigned char>(c);
    }
    return write_byte_slow(s, c);
}

/// What the inline write_text does not: a text larger than the room left.
std::ptrdiff_t write_text_slow(ByteStream& s, std::string_view text);

/// Writes the bytes of `text`; gives their count, or -1 if any was lost.
inline std::ptrdiff_t write_text(ByteStream& s, std::string_view text) {
    if (!text.empty() && text.size() <= static_cast<std::size_t>(s.wend - s.wpos)) {
        std::memcpy(s.wpos, text.data(), text.size());
        s.wpos += text.size();
        return static_cast<std::ptrdiff_t>(text.size());
    }
    return write_text_slow(s, text);
}

inline std::ptrdiff_t write_bytes(ByteStream& s, std::span<const unsigned char> bytes) {
    return write_text(s, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

/// Moves the bytes of `in`'s read window up to its first `stop` to `out` in
/// one piece, the passes' fast path over ordinary bytes. Gives how many.
inline std::size_t copy_run(ByteStream& in, ByteStream& out, unsigned char stop) {
    const auto window = read_window(in);
    const std::size_t n = find_byte(window, stop);
    if (n > 0) {
        write_bytes(out, window.first(n));
        skip_bytes(in, n);
    }
    return n;
}

/// Writes out a disk stream's buffer now. 0, or -1 when the stream is in
/// error or writing out fails.
int flush(ByteStream& s);

/// Writes out what is buffered and releases the stream. 0, or -1 when the
/// stream is null, was in error, or writing out or releasing failed (errno
/// then holds the failing call's reason).
int close(ByteStream* s);

/// Closes every stream still open on the store, as close() would.
void close_all_streams(ScratchStore& store);

/// Lets a disk stream use the caller's buffer (at least kStreamBufferSize
/// bytes) from now on; only before its first read or write, and never for a
/// scratch stream. A regular file is then read and written in chunks of the
/// buffer's size; a pipe or a device is still read kStreamBufferSize bytes at a time.
/// A text-mode writer given `line_end_room` of twice the buffer's size turns
/// its line feeds into CR LF there, so that a full buffer goes out in one
/// write: every write costs the file system as much again as its bytes. The
/// writers of one thread may share that room, as their write-outs never overlap.
void attach_buffer(ByteStream& s, std::span<unsigned char> buffer, std::span<unsigned char> line_end_room = {});

/// Removes the scratch file of that name if the store holds one (never the
/// disk file then), else the disk file. 0, or -1.
int remove_file(ScratchStore& store, std::string_view name);

/// Makes sure the window of a scratch file's writer is counted in its blocks.
void sync_scratch_writer(ByteStream& s);

}  // namespace txtsieve
