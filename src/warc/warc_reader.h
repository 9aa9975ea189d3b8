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
// it can find (the next gzip member, or the next line beginning "WARC/").

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace txtsieve::warc {

/// The most bytes of one record's WARC header, and of its HTTP head.
inline constexpr std::size_t kHeaderCap = 64 * 1024;

/// What a converted record's headers say. The views stay valid until the
/// record ends (or is damaged).
struct Record {
    std::uint64_t offset = 0;      // as for Damage::offset
    std::string_view type;         // WARC-Type: "response" or "resource"
    std::string_view target_uri;   // WARC-Target-URI, as it stands
    std::string_view date;         // WARC-Date
    std::string_view record_id;    // WARC-Record-ID, "<...>" included
    bool truncated = false;        // WARC-Truncated was given: the payload is cut short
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
    bool record_open = false;  // the record's begin was given; its end will not come
};

/// What the reader has done so far.
struct Counts {
    std::uint64_t converted = 0;    // records whose end was given
    std::uint64_t skipped = 0;      // records of other types, and those below
    std::uint64_t undecodable = 0;  // of the skipped: a coding this build cannot undo
    std::uint64_t damaged = 0;      // damage reports given
    std::uint64_t bytes_in = 0;     // bytes fed
    std::uint64_t bytes_out = 0;    // bytes of WARC after gunzipping
};

/// The handler's functions, each given `user`; any may be null. Between a
/// begin and its end (or its damage) only data comes.
struct Handler {
    void* user = nullptr;
    void (*begin)(void* user, const Record& record) = nullptr;
    void (*data)(void* user, std::string_view piece) = nullptr;
    void (*end)(void* user) = nullptr;
    void (*damaged)(void* user, const Damage& damage) = nullptr;
};

/// One WARC file's reading. Not copyable; two readers share nothing.
class Reader {
public:
    explicit Reader(const Handler& handler);
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    /// Reads the next bytes of the file, calling the handler for what they
    /// complete. Any split of a file into pieces gives the same calls.
    void feed(std::string_view bytes);

    /// The file has ended: a record or gzip member left open is damaged.
    /// Nothing may be fed after it.
    void finish();

    const Counts& counts() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace txtsieve::warc
