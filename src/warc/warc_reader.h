#pragma once

// A streaming reader of WARC files (1.0 and 1.1), plain or gzip-compressed
// with one member per record or one for the whole file. Bytes come in pieces
// of any size, as zlib's inflate takes them; the reader keeps its whole
// position in its state and tells its handler, as it goes, where an HTML
// record begins, its payload bytes (HTTP codings undone) and where it ends.
//
// Memory stays bounded whatever the input: a payload is never held, only one
// record's WARC and HTTP headers are (each up to kHeaderCap), and a few
// buffers of fixed size.
//
// Damage is a value: the handler hears of it with the offset of the damaged
// record and a short description, and the reader goes on at the next record
// it can find (the next gzip member, or the next line beginning "WARC/"). A
// damaged gzip member's own bytes are searched again for the next member, so
// that a member it ran on into is not lost. Running out of memory is no
// damage: the reader stops and says so.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "warc/inflate.h"

namespace txtsieve::warc {

/// The most bytes of one record's WARC header, and of its HTTP head.
inline constexpr std::size_t kHeaderCap = 64 * 1024;

/// Why a record's payload is not whole: what its WARC-Truncated header says
/// (an unknown value is unspecified), or damage, which wins over the header.
enum class Truncation : std::uint8_t { none, length, time, disconnect, unspecified, damaged };

/// The name of a truncation as the JSON Lines and the C API give it: "length",
/// ..., "damaged"; "" for none. A constant, NUL-terminated string.
std::string_view truncation_name(Truncation t);

/// What a converted record's headers say. The views stay valid until the
/// record ends.
struct Record {
    std::uint64_t offset = 0;      // as for Damage::offset
    std::string_view type;         // WARC-Type: "response" or "resource"
    std::string_view target_uri;   // WARC-Target-URI, as it stands
    std::string_view date;         // WARC-Date
    std::string_view record_id;    // WARC-Record-ID, "<...>" included
    Truncation truncated = Truncation::none;  // at begin from WARC-Truncated; damaged when its end is
    int status = -1;               // the HTTP status; -1 for a resource record
    std::string_view media_type;   // the payload's declared type; empty when it was sniffed
    std::string_view charset;      // the charset parameter of that type; empty when none
};

/// A damaged record, or bytes that are no record.
struct Damage {
    /// The offset in the file of the gzip member where the record begins, for
    /// a record at the start of a member; otherwise its offset in the
    /// uncompressed stream (which is the file itself when it is plain).
    std::uint64_t offset = 0;
    std::string_view what;     // a short description: a constant, NUL-terminated string
    bool record_open = false;  // the record's begin was given: its end comes next, truncated as damaged
};

/// What the reader has done so far.
struct Counts {
    std::uint64_t converted = 0;    // records whose end was given, damaged ones too
    std::uint64_t truncated = 0;    // of those, the ones whose payload was not whole
    std::uint64_t cut_by_damage = 0;  // of those, the damaged ones (also counted in damaged)
    std::uint64_t skipped = 0;      // records of other types, and those below
    std::uint64_t undecodable = 0;  // of the skipped: a coding this build cannot undo
    std::uint64_t damaged = 0;      // damage reports given
    std::uint64_t bytes_in = 0;     // bytes fed
    std::uint64_t bytes_out = 0;    // bytes of WARC after gunzipping
};

/// The handler's functions, each given `user`; any may be null. Between a
/// begin and its end only data comes, or the damage that ends the record
/// (then its end comes at once).
struct Handler {
    void* user = nullptr;
    void (*begin)(void* user, const Record& record) = nullptr;
    void (*data)(void* user, std::string_view piece) = nullptr;
    void (*end)(void* user, const Record& record) = nullptr;
    void (*damaged)(void* user, const Damage& damage) = nullptr;
};

/// One WARC file's reading. Not copyable; two readers share nothing.
class Reader {
public:
    /// `engine` inflates the gzip members and the HTTP payloads' gzip and
    /// deflate; either gives the same calls.
    explicit Reader(const Handler& handler, InflateEngine engine = InflateEngine::fast);
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    /// Reads the next bytes of the file, calling the handler for what they
    /// complete. Any split of a file into pieces gives the same calls. False
    /// once memory ran out (here, or in a handler that threw std::bad_alloc):
    /// the reader then reads nothing more, and the record open is not ended.
    bool feed(std::string_view bytes);

    /// The file has ended: a record or gzip member left open is damaged.
    /// Nothing may be fed after it. False as for feed.
    bool finish();

    /// Memory ran out: every later feed and finish gives false.
    bool out_of_memory() const;

    const Counts& counts() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace txtsieve::warc
