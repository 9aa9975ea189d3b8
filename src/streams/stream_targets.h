#pragma once

#include <sys/types.h>

#include <cstddef>
#include <span>
#include <string_view>

#include "streams/byte_stream.h"

// What the stream's parts share behind streams/byte_stream.h: the core's
// bookkeeping (byte_stream.cc) and the slow paths of each target, which
// the core picks between: a descriptor (disk_target.cc), a scratch file
// (scratch_target.cc), and the text-mode
// translation both ways (text_mode.cc).

namespace txtsieve::detail {

// --- the core ---------------------------------------------------------------

/// A stream's mode: a direction letter, an optional "b", an optional " type=memory".
struct Mode {
    bool write = false;
    bool binary = false;
    bool memory = false;
};
bool parse_mode(std::string_view text, Mode& mode);

/// Counts the stream among the store's open ones.
void link_open(ScratchStore& store, ByteStream* s);

/// Empties both windows without moving their positions, so every later
/// operation takes a slow path and fails there.
void fail_stream(ByteStream& s, int error_number = 0);

/// The end of the data: sets the indicator and gives -1.
int no_data(ByteStream& s);

// --- disk target ------------------------------------------------------------

/// Opens the file `name` for the stream's direction; false with errno set.
bool open_disk(ByteStream& s, std::string_view name);

/// A new stream for a disk mode "r", "rb", "w" or "wb"; nullptr for any other.
ByteStream* new_disk_stream(std::string_view mode);

/// Reads the next chunk into [base, base + chunk), text rules applied, and
/// gives its length; 0 at the end of the data or on an error.
std::size_t read_text_chunk(ByteStream& s, unsigned char* base, std::size_t chunk);

int read_disk(ByteStream& s);
int write_disk(ByteStream& s, unsigned char b);

/// Sends a disk writer's buffered bytes on. 0, or -1 (the stream in error).
int write_out(ByteStream& s);

/// Writes n bytes to the descriptor at once, past the buffer; false, the
/// bytes lost and the stream in error, when they could not all go.
bool write_unbuffered(ByteStream& s, const unsigned char* p, std::size_t n);

// --- scratch target ---------------------------------------------------------

/// Opens the scratch file `name` for the stream's direction; false when it
/// is missing to read, open elsewhere to write, or memory ran out.
bool open_scratch_file(ScratchStore& store, ByteStream& s, std::string_view name);

int read_scratch(ByteStream& s);
int write_scratch(ByteStream& s, unsigned char b);

/// Gives the writer a new block to write in; false (the stream in error) when
/// memory is exhausted.
bool next_scratch_block(ByteStream& s);

// --- text mode --------------------------------------------------------------

/// Applies the reading rules to a chunk of `len` bytes in place and gives the
/// length left.
std::size_t translate(ByteStream& s, unsigned char* base, std::size_t len);

/// Copies `in` to `out` (room for twice its size) with each line feed as CR
/// LF; gives the bytes stored.
std::size_t expand_line_feeds(std::span<const unsigned char> in, unsigned char* out);

}  // namespace txtsieve::detail
