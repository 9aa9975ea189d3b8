#pragma once

// The HTTP side of a WARC response record: its head, the chunked transfer
// coding and the content codings, each undone in pieces as the bytes come.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "warc/inflate.h"

namespace txtsieve::warc {

/// The content codings a body can come in.
enum class Coding : std::uint8_t { identity, gzip, deflate, brotli, unknown };

/// Whether this build can undo `coding` (br only when built with libbrotli).
bool can_decode(Coding coding);

/// What an HTTP response's head says of its body.
struct HttpHead {
    int status = 0;
    std::string_view media_type;  // "text/html", as given; empty when there is none
    std::string_view charset;     // the charset parameter, quotes removed; empty when none
    bool chunked = false;         // Transfer-Encoding ends with chunked
    bool other_transfer = false;  // a transfer coding other than chunked
    Coding coding = Coding::identity;
};

/// Reads a head held whole: the status line, then header lines (a line that
/// begins with a blank continues the one before) through the empty line.
/// False when the status line is no HTTP status line. The views point into
/// `head`. Header lines without a colon are passed over, as browsers do.
bool parse_http_head(std::string_view head, HttpHead& out);

/// The media type and charset of a Content-Type value, views into `value`.
void parse_content_type(std::string_view value, std::string_view& media_type, std::string_view& charset);

/// Whether a media type names HTML: text/html or application/xhtml+xml, in
/// any letter case.
bool is_html_type(std::string_view media_type);

/// The most bytes the sniffing looks at.
inline constexpr std::size_t kSniffBytes = 1445;

/// Whether the first bytes of a payload of no declared type match one of the
/// HTML patterns of the MIME sniffing rules (leading white space passed
/// over, "<HTML", "<!--" and the rest followed by a space or '>').
bool sniffs_as_html(std::string_view resource_header);

/// Where the decoded bytes of a body go.
struct Sink {
    void* user = nullptr;
    void (*write)(void* user, std::string_view piece) = nullptr;
};

/// Undoes the chunked transfer coding: chunk sizes, their extensions and the
/// trailer fields are dropped, the chunks' data goes to the sink as it comes.
struct Dechunker {
    enum class State : std::uint8_t {
        size, size_blank, extension, size_lf, data, data_cr, data_lf, trailer, trailer_line, trailer_lf, done, bad
    };
    State state = State::size;
    int digits = 0;
    std::uint64_t left = 0;  // bytes of the chunk still to come, or its size while it is read
};

/// Takes all of `in`. False once the coding is broken (the dechunker then
/// stays broken); bytes after the last chunk's trailer are ignored.
bool dechunk(Dechunker& d, std::string_view in, const Sink& sink);

/// How a piece of a coded body went.
enum class Decoded : std::uint8_t { ok, corrupt, no_memory };

/// Undoes one content coding, resumable; one per reader, reset per body.
class ContentDecoder {
public:
    explicit ContentDecoder(InflateEngine engine = InflateEngine::fast);
    ~ContentDecoder();
    ContentDecoder(const ContentDecoder&) = delete;
    ContentDecoder& operator=(const ContentDecoder&) = delete;

    /// Begins a body in `coding` (one that can_decode). False when memory ran out.
    bool reset(Coding coding);
    /// Decodes all of `in` to the sink: corrupt once the body is, no_memory
    /// when the decoder's memory could not be had (no damage of the body).
    /// Bytes after the end of the coded stream are ignored; a body that stops
    /// before its end gives what it held.
    Decoded feed(std::string_view in, const Sink& sink);
    /// The body has ended, whether its coded stream did or not: what the
    /// decoder still holds of it goes to the sink, and corrupt when what it
    /// held proves the body so. Nothing is fed after it before the next reset.
    Decoded finish(const Sink& sink);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace txtsieve::warc
