/*
 * Parses an HTTP response head, judges from a payload's first bytes whether it is HTML, and undoes
 * the chunked coding and one content coding. The head parser fills HttpHead with views into the
 * caller's bytes, so those must outlive it, and with the Coding that ContentDecoder::reset takes.
 * Dechunker and ContentDecoder accept input cut at any byte, keep their place between calls and
 * push output through a Sink, so a sink can pass the output of one to the other. A ContentDecoder
 * needs reset before each body, then feed for its pieces, then finish once.
 */
#include "warc/http_payload.h"

#include <array>
#include <cstring>

#ifdef TXTSIEVE_HAVE_BROTLI
#include <brotli/decode.h>
#endif

#include "warc/inflate.h"
#include "warc/text_fields.h"

namespace txtsieve::warc {

// To be asked before ContentDecoder::reset: for unknown, reset reports success and it is feed that
// fails, with corrupt.
bool can_decode(Coding coding) {
    switch (coding) {
        case Coding::identity:
        case Coding::gzip:
        case Coding::deflate: return true;
#ifdef TXTSIEVE_HAVE_BROTLI
        case Coding::brotli: return true;
#else
        case Coding::brotli: return false;
#endif
        case Coding::unknown: return false;
    }
    return false;
}

namespace {

// The field that the latest header line named, kept so that a folded line after it is added to the
// right one.
enum class Field : std::uint8_t { other, content_type, transfer_encoding, content_encoding };

// Adds the codings of a comma-separated list to the head: several content
// codings at once are more than one decoder undoes, so they count as unknown.
void add_codings(HttpHead& head, Field field, std::string_view list) {
    while (!list.empty()) {
        const std::size_t comma = list.find(',');
        const std::string_view item = trim_blanks(list.substr(0, comma));
        // Without a comma the item was all that remained, and the emptied list ends the loop.
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
        // Empty items, as in "gzip,,", and identity change nothing, so "identity, gzip" is still
        // plain gzip.
        if (item.empty() || equals_ignoring_case(item, "identity")) continue;
        // Transfer codings go to their own flags: gzip named here sets other_transfer and leaves
        // head.coding alone.
        if (field == Field::transfer_encoding) {
            if (equals_ignoring_case(item, "chunked")) head.chunked = true;
            else head.other_transfer = true;
            continue;
        }
        Coding coding = Coding::unknown;
        if (equals_ignoring_case(item, "gzip") || equals_ignoring_case(item, "x-gzip")) coding = Coding::gzip;
        else if (equals_ignoring_case(item, "deflate")) coding = Coding::deflate;
        else if (equals_ignoring_case(item, "br")) coding = Coding::brotli;
        // The first coding replaces identity, and any further one makes the result unknown: "gzip,
        // br" gives gzip, then unknown. As the head keeps the value between calls, a repeated
        // header or a folded line counts the same way.
        head.coding = head.coding == Coding::identity ? coding : Coding::unknown;
    }
}

// "HTTP/1.1 200 OK": a version without blanks, a blank, three digits, then
// the end or a blank.
bool parse_status_line(std::string_view line, int& status) {
    if (!starts_with_ignoring_case(line, "HTTP/")) return false;
    const std::size_t blank = line.find(' ');
    // A blank at index 5 comes straight after "HTTP/", so there is no version.
    if (blank == std::string_view::npos || blank == 5) return false;
    std::string_view rest = line.substr(blank + 1);
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    // Guards the three digit reads below.
    if (rest.size() < 3) return false;
    int value = 0;
    for (int i = 0; i < 3; ++i) {
        const char c = rest[static_cast<std::size_t>(i)];
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    // "HTTP/1.1 200" passes with no reason text, while "HTTP/1.1 2000" fails on its fourth digit.
    if (rest.size() > 3 && rest[3] != ' ' && rest[3] != '\t') return false;
    // Written on success only, so a refused line leaves the caller's status as it was.
    status = value;
    return true;
}

}  // namespace

// Cuts the value at semicolons and stops at the first charset parameter, so later ones do not
// count. `text/html; charset="utf-8"` gives text/html and utf-8.
void parse_content_type(std::string_view value, std::string_view& media_type, std::string_view& charset) {
    const std::size_t semicolon = value.find(';');
    media_type = trim_blanks(value.substr(0, semicolon));
    charset = {};
    std::string_view params = semicolon == std::string_view::npos ? std::string_view() : value.substr(semicolon + 1);
    while (!params.empty()) {
        const std::size_t next = params.find(';');
        const std::string_view param = trim_blanks(params.substr(0, next));
        params = next == std::string_view::npos ? std::string_view() : params.substr(next + 1);
        const std::size_t equals = param.find('=');
        if (equals == std::string_view::npos) continue;
        if (!equals_ignoring_case(trim_blanks(param.substr(0, equals)), "charset")) continue;
        std::string_view v = trim_blanks(param.substr(equals + 1));
        // The size check keeps a lone quote from being taken as both the opening and the closing
        // one.
        if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
        charset = v;
        return;
    }
}

// Clears `out` first, so after a false return it holds the defaults. After the status line, header
// lines are taken off the front of `head` one by one until an empty line or the end of the bytes;
// a head cut short therefore still gives the fields it had.
bool parse_http_head(std::string_view head, HttpHead& out) {
    out = HttpHead{};
    std::string_view line = next_line(head);
    if (!parse_status_line(line, out.status)) return false;
    Field last = Field::other;
    while (!head.empty()) {
        line = next_line(head);
        if (line.empty()) break;
        if (line.front() == ' ' || line.front() == '\t') {
            // A folded line: more of the field before.
            if (last == Field::transfer_encoding || last == Field::content_encoding) add_codings(out, last, line);
            // Serves a Content-Type whose value starts on the next line; once a media type is
            // known, folded lines do not alter it.
            if (last == Field::content_type && out.media_type.empty()) parse_content_type(trim_blanks(line), out.media_type, out.charset);
            continue;
        }
        const std::size_t colon = line.find(':');
        // Cleared before the colon check, so that a folded line after an unread field or a line
        // without a colon is not added to an earlier field.
        last = Field::other;
        if (colon == std::string_view::npos) continue;
        const std::string_view name = trim_blanks(line.substr(0, colon));
        const std::string_view value = trim_blanks(line.substr(colon + 1));
        if (equals_ignoring_case(name, "Content-Type")) {
            last = Field::content_type;
            // A later Content-Type with a value replaces both views; an empty one leaves them as
            // they were.
            if (!value.empty()) parse_content_type(value, out.media_type, out.charset);
        } else if (equals_ignoring_case(name, "Transfer-Encoding")) {
            last = Field::transfer_encoding;
            add_codings(out, last, value);
        } else if (equals_ignoring_case(name, "Content-Encoding")) {
            last = Field::content_encoding;
            add_codings(out, last, value);
        }
    }
    return true;
}

bool is_html_type(std::string_view media_type) {
    return equals_ignoring_case(media_type, "text/html") || equals_ignoring_case(media_type, "application/xhtml+xml");
}

namespace {

// The HTML patterns, upper case; each must be followed by a space or '>'.
constexpr std::array<std::string_view, 17> kHtmlPatterns = {
    "<!DOCTYPE HTML", "<HTML", "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV", "<FONT", "<TABLE",
    "<A", "<STYLE", "<TITLE", "<B", "<BODY", "<BR", "<P", "<!--",
};
// The array size is written out, so a pattern too few would leave an empty view at the end; this
// stops the build then.
static_assert(kHtmlPatterns.back() == "<!--");

constexpr bool is_sniff_blank(char c) { return c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x20; }

}  // namespace

// The cut comes before the blanks are skipped, so leading blanks use up part of kSniffBytes.
bool sniffs_as_html(std::string_view header) {
    if (header.size() > kSniffBytes) header = header.substr(0, kSniffBytes);
    std::size_t at = 0;
    while (at < header.size() && is_sniff_blank(header[at])) ++at;
    const std::string_view rest = header.substr(at);
    for (std::string_view pattern : kHtmlPatterns) {
        // Equal length is not enough: one byte must follow the pattern, and this keeps the read of
        // `after` in range.
        if (rest.size() <= pattern.size()) continue;
        // Letters match in either case, everything else exactly.
        bool same = true;
        for (std::size_t i = 0; i < pattern.size() && same; ++i) {
            const char c = rest[i];
            const char upper = c >= 'a' && c <= 'z' ? static_cast<char>(c - 0x20) : c;
            same = upper == pattern[i];
        }
        const char after = rest[pattern.size()];
        // The byte after decides between patterns that share a start: "<BR>" fails "<B" because
        // 'R' follows, then matches "<BR".
        if (same && (after == ' ' || after == '>')) return true;
    }
    return false;
}

// A state machine over single bytes, with chunk data taken in bulk. "5\r\nhello\r\n0\r\n\r\n" goes
// through size, size_lf, data, data_cr, data_lf, size, size_lf, trailer, trailer_lf and done. True
// does not mean that the body is complete: for that, the state must be done.
bool dechunk(Dechunker& d, std::string_view in, const Sink& sink) {
    using S = Dechunker::State;
    const char* p = in.data();
    const char* const end = p + in.size();
    while (p != end) {
        // This state is entered with `left` above zero, so each pass takes at least one byte.
        if (d.state == S::data) {
            const std::size_t take = static_cast<std::size_t>(
                std::min<std::uint64_t>(d.left, static_cast<std::uint64_t>(end - p)));
            sink.write(sink.user, std::string_view(p, take));
            p += take;
            d.left -= take;
            if (d.left == 0) d.state = S::data_cr;
            continue;
        }
        const char c = *p++;
        switch (d.state) {
            case S::size: {
                const int v = hex_value(c);
                if (v >= 0) {
                    // Fifteen hexadecimal digits are 60 bits, so `left` cannot overflow; leading
                    // zeros count towards the limit. "1A" gives 1, then 1 * 16 + 10 = 26.
                    if (++d.digits > 15) return d.state = S::bad, false;
                    d.left = d.left * 16 + static_cast<std::uint64_t>(v);
                } else if (d.digits == 0) {
                    return d.state = S::bad, false;
                } else if (c == ' ' || c == '\t') {
                    d.state = S::size_blank;
                } else if (c == ';') {
                    d.state = S::extension;
                } else if (c == '\r') {
                    d.state = S::size_lf;
                } else if (c == '\n') {
                    // A bare line feed ends the size line too. Size zero marks the last chunk,
                    // after which come trailer lines, not data.
                    d.state = d.left == 0 ? S::trailer : S::data;
                } else {
                    return d.state = S::bad, false;
                }
                break;
            }
            case S::size_blank:
                if (c == ';') d.state = S::extension;
                else if (c == '\r') d.state = S::size_lf;
                else if (c == '\n') d.state = d.left == 0 ? S::trailer : S::data;
                else if (c != ' ' && c != '\t') return d.state = S::bad, false;
                break;
            case S::extension:
                // Extensions are dropped whatever they hold, up to the line's end.
                if (c == '\n') d.state = d.left == 0 ? S::trailer : S::data;
                break;
            case S::size_lf:
                if (c != '\n') return d.state = S::bad, false;
                d.state = d.left == 0 ? S::trailer : S::data;
                break;
            case S::data_cr:
                // The data must be followed by a line end; anything else means the stated size
                // does not fit the body.
                if (c == '\r') d.state = S::data_lf;
                else if (c == '\n') d.state = S::size, d.digits = 0;
                else return d.state = S::bad, false;
                break;
            case S::data_lf:
                if (c != '\n') return d.state = S::bad, false;
                d.state = S::size;
                // Only the digit count needs clearing: `left` was counted down to zero by the
                // data, and the next size is built up from that zero.
                d.digits = 0;
                break;
            case S::trailer:
                // At the start of a trailer line: an empty one ends the body.
                if (c == '\r') d.state = S::trailer_lf;
                else if (c == '\n') d.state = S::done;
                else d.state = S::trailer_line;
                break;
            case S::trailer_line:
                // A carriage return needs no care here, since the line feed after it brings the
                // state back to the start of a line.
                if (c == '\n') d.state = S::trailer;
                break;
            case S::trailer_lf:
                // A carriage return with no line feed after it was not an empty line, so the
                // trailer goes on.
                d.state = c == '\n' ? S::done : S::trailer_line;
                break;
            case S::done: return true;
            case S::bad: return false;
            case S::data: break;
        }
    }
    return true;
}

// What must survive between pieces of a body. The inflater serves both gzip and deflate and is
// reused from body to body, as is the output buffer.
struct ContentDecoder::State {
    Coding coding = Coding::identity;
    Inflater inflater;
    bool ended = false;       // the coded stream ended: the rest is ignored
    bool deflate_known = false;
    unsigned char first = 0;  // a deflate body's first byte, held until its second says which form
    bool have_first = false;
#ifdef TXTSIEVE_HAVE_BROTLI
    BrotliDecoderState* brotli = nullptr;
#endif
    std::array<unsigned char, 64 * 1024> out;

    explicit State(InflateEngine engine) : inflater(engine) {}
    ~State() {
#ifdef TXTSIEVE_HAVE_BROTLI
        if (brotli) BrotliDecoderDestroyInstance(brotli);
#endif
    }

    // Runs the inflater until the stream ends, fails or can do no more with this input. run()
    // moves `p` and `to` and lowers `n` and `room`. Output goes to the sink before the result is
    // looked at, so bytes decoded ahead of damage are not lost.
    Decoded inflate_all(const unsigned char* p, std::size_t n, const Sink& sink) {
        while (!ended) {
            unsigned char* to = out.data();
            std::size_t room = out.size();
            const std::size_t before = n;
            const Inflated rc = inflater.run(p, n, to, room);
            const std::size_t got = out.size() - room;
            if (got) sink.write(sink.user, std::string_view(reinterpret_cast<const char*>(out.data()), got));
            if (rc == Inflated::end) ended = true;
            else if (rc == Inflated::no_memory) return Decoded::no_memory;
            else if (rc == Inflated::corrupt) return Decoded::corrupt;
            // Done once the input is used up and the output no longer fills the buffer.
            else if ((n == 0 && room > 0) || (got == 0 && n == before)) break;
        }
        return Decoded::ok;
    }
};

ContentDecoder::ContentDecoder(InflateEngine engine) : state_(new State(engine)) {}
ContentDecoder::~ContentDecoder() = default;

// Deflate gets no inflater reset here, since its wrapper is known only after two bytes; feed does
// it then. `first` may keep an old value because have_first guards it.
bool ContentDecoder::reset(Coding coding) {
    State& s = *state_;
    s.coding = coding;
    s.ended = false;
    s.deflate_known = false;
    s.have_first = false;
    switch (coding) {
        case Coding::gzip: return s.inflater.reset(Wrapper::gzip);
        case Coding::brotli:
#ifdef TXTSIEVE_HAVE_BROTLI
            // A Brotli decoder instance serves one stream, so each body gets a new one.
            if (s.brotli) BrotliDecoderDestroyInstance(s.brotli);
            s.brotli = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
            return s.brotli != nullptr;
#else
            return false;
#endif
        default: return true;
    }
}

Decoded ContentDecoder::finish(const Sink& sink) {
    State& s = *state_;
    // A deflate body of fewer than two bytes has not set up the inflater, which may still hold the
    // state of an earlier body, so it must not be asked.
    if (s.ended || (s.coding != Coding::gzip && (s.coding != Coding::deflate || !s.deflate_known))) return Decoded::ok;
    // From here to the next reset, feed and finish return ok and give nothing.
    s.ended = true;
    for (;;) {
        unsigned char* to = s.out.data();
        std::size_t room = s.out.size();
        const Inflated rc = s.inflater.finish(to, room);
        const std::size_t got = s.out.size() - room;
        if (got) sink.write(sink.user, std::string_view(reinterpret_cast<const char*>(s.out.data()), got));
        if (rc == Inflated::no_memory) return Decoded::no_memory;
        if (rc == Inflated::corrupt) return Decoded::corrupt;
        // A full buffer with `more` calls for another round. With room left all has been given,
        // and a stream cut short still counts as ok.
        if (rc != Inflated::more || room > 0) return Decoded::ok;
    }
}

Decoded ContentDecoder::feed(std::string_view in, const Sink& sink) {
    State& s = *state_;
    auto* p = reinterpret_cast<const unsigned char*>(in.data());
    std::size_t n = in.size();
    // Also ensures that the deflate case below has a byte to read.
    if (s.ended || n == 0) return Decoded::ok;
    switch (s.coding) {
        case Coding::identity: sink.write(sink.user, in); return Decoded::ok;
        case Coding::gzip: return s.inflate_all(p, n, sink);
        case Coding::deflate: {
            if (!s.deflate_known) {
                // Servers send "deflate" both in zlib's wrapper and raw; the
                // first two bytes tell them apart.
                if (!s.have_first) {
                    // If the piece ends after this byte, it waits in the state for the next call.
                    s.first = *p++;
                    s.have_first = true;
                    if (--n == 0) return Decoded::ok;
                }
                // The second byte is only looked at and stays in the input. 0x78 0x9C is taken as
                // zlib: the low four bits are 8, the high four are 7, and 0x789C is 30876 = 31 *
                // 996. A pair that fails any of the tests is read as raw.
                const unsigned cmf = s.first, flg = *p;
                const bool wrapped = (cmf & 0x0F) == 8 && (cmf >> 4) <= 7 && (cmf * 256 + flg) % 31 == 0;
                if (!s.inflater.reset(wrapped ? Wrapper::zlib : Wrapper::raw)) return Decoded::no_memory;
                s.deflate_known = true;
                // The first byte may come from an earlier piece and not lie next to `p`, so it
                // goes in as an input of its own.
                if (const Decoded d = s.inflate_all(&s.first, 1, sink); d != Decoded::ok) return d;
            }
            return s.inflate_all(p, n, sink);
        }
        case Coding::brotli: {
#ifdef TXTSIEVE_HAVE_BROTLI
            std::size_t avail_in = n;
            const std::uint8_t* next_in = p;
            // Goes round again only when the decoder wants more output room; the other results
            // return.
            for (;;) {
                std::size_t avail_out = s.out.size();
                std::uint8_t* next_out = s.out.data();
                const BrotliDecoderResult rc =
                    BrotliDecoderDecompressStream(s.brotli, &avail_in, &next_in, &avail_out, &next_out, nullptr);
                const std::size_t got = s.out.size() - avail_out;
                if (got) sink.write(sink.user, std::string_view(reinterpret_cast<const char*>(s.out.data()), got));
                if (rc == BROTLI_DECODER_RESULT_ERROR) {
                    // The allocation failures are the codes from -21 to -30.
                    const int code = BrotliDecoderGetErrorCode(s.brotli);
                    // The codes are negative, so the name tested with <= is the upper end of the
                    // range.
                    return code <= BROTLI_DECODER_ERROR_ALLOC_CONTEXT_MODES && code >= BROTLI_DECODER_ERROR_ALLOC_BLOCK_TYPE_TREES
                               ? Decoded::no_memory
                               : Decoded::corrupt;
                }
                if (rc == BROTLI_DECODER_RESULT_SUCCESS) {
                    s.ended = true;
                    return Decoded::ok;
                }
                if (rc == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) return Decoded::ok;
            }
#else
            return Decoded::corrupt;
#endif
        }
        case Coding::unknown: return Decoded::corrupt;
    }
    return Decoded::corrupt;
}

}  // namespace txtsieve::warc
