#include "warc/warc_reader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "warc/http_payload.h"
#include "warc/inflate.h"
#include "warc/text_fields.h"

namespace txtsieve::warc {

namespace {

constexpr std::string_view kVersion = "WARC/";
// What a gzip member begins with: the magic and the deflate method.
constexpr std::array<unsigned char, 3> kGzipMagic = {0x1F, 0x8B, 0x08};
// The start of a record that a member may hold while the record before still
// wants bytes: taken for the next record, since a record's own payload seldom
// begins a member with it.
constexpr std::string_view kRecordStart = "WARC/1";
// The most compressed bytes of a damaged member searched again for the next
// member: those before the point of damage.
constexpr std::size_t kRescanBytes = 1 << 20;

// The texts are literals, so the view given stays valid after the call.
std::string_view corrupt_coding_text(Coding coding) {
    switch (coding) {
        case Coding::gzip: return "corrupt gzip content";
        case Coding::deflate: return "corrupt deflate content";
        case Coding::brotli: return "corrupt br content";
        default: return "corrupt content";
    }
}

// Replaces each line end followed by blanks (a folded header line) with one
// space, in place, so that every field is one line.
void unfold(std::string& header) {
    // `to` never passes `from`, so writing in place cannot overtake the reading. "A: b\r\n\t c"
    // becomes "A: b c": the CR already copied is taken back, the LF becomes the space, and the
    // blanks after it are passed over.
    std::size_t to = 0;
    for (std::size_t from = 0; from < header.size(); ++from) {
        const char c = header[from];
        if (c == '\n' && from + 1 < header.size() && (header[from + 1] == ' ' || header[from + 1] == '\t')) {
            if (to > 0 && header[to - 1] == '\r') --to;
            header[to++] = ' ';
            while (from + 1 < header.size() && (header[from + 1] == ' ' || header[from + 1] == '\t')) ++from;
            continue;
        }
        header[to++] = c;
    }
    header.resize(to);
}

Truncation truncation_of(std::string_view value) {
    if (equals_ignoring_case(value, "length")) return Truncation::length;
    if (equals_ignoring_case(value, "time")) return Truncation::time;
    if (equals_ignoring_case(value, "disconnect")) return Truncation::disconnect;
    return Truncation::unspecified;
}

// Takes decimal digits and nothing else: no sign, no blanks, not empty. With at most 18 digits the
// largest value is 10^18 - 1, so the sum cannot overflow 64 bits. "120" goes 1, 12, 120. `length`
// may hold part of a number when false comes back.
bool parse_length(std::string_view value, std::uint64_t& length) {
    if (value.empty() || value.size() > 18) return false;
    length = 0;
    for (char c : value) {
        if (c < '0' || c > '9') return false;
        length = length * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return true;
}

}  // namespace

std::string_view truncation_name(Truncation t) {
    switch (t) {
        case Truncation::none: break;
        case Truncation::length: return "length";
        case Truncation::time: return "time";
        case Truncation::disconnect: return "disconnect";
        case Truncation::unspecified: return "unspecified";
        case Truncation::damaged: return "damaged";
    }
    return "";
}

struct Reader::State {
    Handler h;
    Counts counts;

    // --- The input: gzip or plain, told by its first two bytes.
    enum class Input : std::uint8_t { detect, plain, gzip, dead } input = Input::detect;
    unsigned char first = 0;
    bool have_first = false;
    Inflater inflater;
    bool in_member = false;
    bool seeking = false;       // after a bad member: looking for the next one's magic
    unsigned seek_matched = 0;  // bytes of the magic matched at the end of the last piece
    bool quiet = false;         // what seeking found may be no member; its failure is no news
    std::uint64_t in_pos = 0;   // offset in the file of the next byte
    std::uint64_t member_offset = 0;
    std::uint64_t members = 0;
    bool member_content = false;  // bytes other than line ends came out of this member
    std::array<unsigned char, 64 * 1024> window;
    // A damaged member may have run on into the members after it: its bytes
    // are taken again, from the byte after its start, to find them.
    std::vector<unsigned char> held;    // the open member's last bytes taken (kRescanBytes at least), up to in_pos
    std::vector<unsigned char> replay;  // bytes to take again before the caller's
    std::vector<unsigned char> given_back;  // taken past a member's end: due again, before the replay's rest
    std::size_t replay_at = 0;
    bool member_failed = false;         // a member failed in the last step: what it held is due again
    std::uint64_t rescan_budget = kRescanBytes;  // bytes that may yet be taken again: linear time whatever the input
    bool no_memory = false;
    // Damage seen inside a gzip member before its check: told once the member
    // proves whole, dropped when it proves bad (the member's damage is told).
    bool damage_held = false;
    Damage held_damage;

    // --- The records, on the uncompressed bytes.
    enum class Rec : std::uint8_t { gap, version, header, block, scan } rec = Rec::gap;
    bool strict = true;        // version: a mismatch is damage, not more scanning
    unsigned matched = 0;      // bytes of "WARC/" matched
    // Where the version line being matched began; kept because the match may be split between
    // pieces, and `pos` has moved on by the time it succeeds or fails.
    std::uint64_t candidate = 0;
    bool line_start = true;    // scan: the next byte begins a line
    std::uint64_t pos = 0;     // offset in the uncompressed stream of the next byte
    bool active = false;       // a record's header has begun
    bool reported = false;     // its damage was told
    bool open = false;         // its begin was given
    Record record;
    std::string header;
    // Start of the line being gathered, as an index into `header` and, once a response's block
    // begins, into `http_head`. An index survives the string growing, where a pointer might not.
    std::size_t line_begin = 0;
    // Uncompressed bytes the record still wants, its HTTP head included. It counts down for
    // skipped and damaged blocks too, which is how the next record is found.
    std::uint64_t block_left = 0;
    enum class Block : std::uint8_t { skip, resource, http_head, http_body } block = Block::skip;
    std::string http_head;
    HttpHead http;
    Dechunker chunks;
    ContentDecoder decoder;
    // Set while a response without a media type has its first payload bytes gathered in `sniff`.
    // Its begin is held back until they are judged, so a page that proves not to be HTML is never
    // announced.
    bool sniffing = false;
    std::string sniff;
    bool peeking = false;  // a member began inside a block: is it the next record?
    std::array<char, kRecordStart.size()> peek{};
    std::size_t peek_len = 0;

    State(const Handler& handler, InflateEngine engine) : h(handler), inflater(engine), decoder(engine) {}

    // The offset told for something starting now. The first record of a gzip member gets the
    // member's place in the file; a later one in the same member gets its place in the
    // uncompressed stream. In a plain file the two are the same thing.
    std::uint64_t here() const { return input == Input::gzip && !member_content ? member_offset : pos; }

    void tell(const Damage& d) {
        ++counts.damaged;
        if (h.damaged) h.damaged(h.user, d);
    }
    void flush_held_damage() {
        if (!damage_held) return;
        damage_held = false;
        tell(held_damage);
    }

    // Damage of the record being read, or of bytes where one should begin. A
    // record whose begin was given ends at once, its payload cut short.
    void damage_at(std::uint64_t offset, std::string_view what) {
        if (active && reported) return;
        // What the decoder still holds came before the damage, and may be
        // damage of its own, told first.
        if (active && block == Block::http_body) {
            finish_body();
            if (reported) return;
        }
        // A payload of no declared type still being sniffed: what came may be enough to tell.
        if (active && !open && block == Block::http_body && sniffing && sniffs_as_html(sniff)) {
            sniffing = false;
            begin_record();
            data(sniff);
        }
        const Damage d{offset, what, open};
        reported = active;
        open = false;
        flush_held_damage();
        if (!d.record_open && input == Input::gzip && in_member) {
            damage_held = true;
            held_damage = d;
            return;
        }
        tell(d);
        if (d.record_open) {
            record.truncated = Truncation::damaged;
            ++counts.cut_by_damage;
            end_record();
        }
    }
    void damage(std::string_view what) { damage_at(active ? record.offset : here(), what); }

    void begin_record() {
        open = true;
        if (h.begin) h.begin(h.user, record);
    }
    void data(std::string_view piece) {
        if (h.data && !piece.empty()) h.data(h.user, piece);
    }
    void end_record() {
        open = false;
        ++counts.converted;
        if (record.truncated != Truncation::none) ++counts.truncated;
        if (h.end) h.end(h.user, record);
    }
    void out_of_memory() {
        no_memory = true;
        input = Input::dead;
        block = Block::skip;
    }
    void skip_record(bool undecodable) {
        ++counts.skipped;
        if (undecodable) ++counts.undecodable;
        block = Block::skip;
    }

    // Drops the record being read and looks for the next line beginning "WARC/".
    void resync(bool at_line_start) {
        rec = Rec::scan;
        // True when the caller has consumed a whole line, so the very next byte may start a
        // record; false when it stopped inside one, so the rest of that line is passed over first.
        line_start = at_line_start;
        active = false;
        open = false;
        block = Block::skip;
    }

    // --- Records.

    void begin_header(std::uint64_t offset, std::string_view start) {
        flush_held_damage();
        header.assign(start);
        line_begin = 0;
        record = Record{};
        record.offset = offset;
        active = true;
        reported = false;
        open = false;
        rec = Rec::header;
    }

    void end_header();
    void end_block();
    void block_bytes(std::string_view piece);
    void http_head_bytes(std::string_view piece);
    void body_bytes(std::string_view piece);
    void decoded_bytes(std::string_view piece);
    void payload_bytes(std::string_view piece);
    void decide_sniffed();
    void finish_body();
    Inflated finish_member();
    void records(const char* p, const char* end);
    // `step(out, out_left)` (a call of the inflater into the window), again
    // while it fills the window, each window's bytes to the records.
    template <typename Step>
    Inflated inflate_into_records(Step step) {
        std::size_t out_left;
        Inflated rc;
        do {
            unsigned char* out = window.data();
            out_left = window.size();
            rc = step(out, out_left);
            const std::size_t got = window.size() - out_left;
            counts.bytes_out += got;
            if (got) {
                const char* text = reinterpret_cast<const char*>(window.data());
                records(text, text + got);
            }
        } while (rc == Inflated::more && out_left == 0 && !no_memory);
        return rc;
    }
    void flush_peek();

    // --- Input.
    void member_begins(std::uint64_t offset);
    void gunzip(const unsigned char* p, std::size_t n);
    std::size_t step(const unsigned char* p, std::size_t n);
    std::size_t inflate_some(const unsigned char* p, std::size_t n);
    void hold(const unsigned char* p, std::size_t n);
    void take_given_back();
    bool start_member(std::uint64_t offset);
    void bad_member(std::string_view what);
    void take_again(std::string_view rest);
    void feed(const unsigned char* p, std::size_t n);
    void feed_plain(const unsigned char* p, std::size_t n);
    void end_of_input();
    void finish();
};

void Reader::State::records(const char* p, const char* const end) {
    while (p != end && !no_memory) {
        switch (rec) {
            case Rec::gap:
                while (p != end && (*p == '\r' || *p == '\n')) ++p, ++pos;
                if (p == end) return;
                rec = Rec::version;
                strict = true;
                matched = 0;
                break;
            case Rec::scan:
                while (p != end && !(line_start && *p == 'W')) {
                    member_content = true;
                    const void* lf = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
                    const char* next = lf ? static_cast<const char*>(lf) + 1 : end;
                    pos += static_cast<std::uint64_t>(next - p);
                    p = next;
                    line_start = lf != nullptr;
                }
                if (p == end) return;
                rec = Rec::version;
                strict = false;
                matched = 0;
                break;
            case Rec::version:
                if (matched == 0) candidate = here();
                member_content = true;
                while (p != end && matched < kVersion.size() && *p == kVersion[matched]) ++p, ++pos, ++matched;
                if (matched == kVersion.size()) {
                    begin_header(candidate, kVersion);
                    break;
                }
                if (p == end) return;
                if (strict) damage_at(candidate, "missing WARC/ version line");
                // The byte that did not match is looked at again as scanning goes on.
                resync(false);
                matched = 0;
                break;
            case Rec::header:
                while (p != end) {
                    const void* lf = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
                    const char* next = lf ? static_cast<const char*>(lf) + 1 : end;
                    const std::size_t n = static_cast<std::size_t>(next - p);
                    if (header.size() + n > kHeaderCap) {
                        damage("record header too long");
                        resync(false);
                        break;
                    }
                    header.append(p, n);
                    pos += n;
                    p = next;
                    if (!lf) break;
                    const std::string_view line(header.data() + line_begin, header.size() - line_begin);
                    line_begin = header.size();
                    if (line == "\n" || line == "\r\n") {
                        end_header();
                        break;
                    }
                }
                break;
            case Rec::block: {
                if (peeking) {
                    while (p != end && peek_len < kRecordStart.size() && *p == kRecordStart[peek_len]) peek[peek_len++] = *p++;
                    if (peek_len == kRecordStart.size()) {
                        peeking = false;
                        damage("Content-Length runs past the end of its gzip member");
                        pos += peek_len;
                        begin_header(member_offset, std::string_view(peek.data(), peek_len));
                        peek_len = 0;
                        break;
                    }
                    if (p == end) return;
                    flush_peek();
                    break;
                }
                const std::size_t take = static_cast<std::size_t>(
                    std::min<std::uint64_t>(block_left, static_cast<std::uint64_t>(end - p)));
                member_content = true;
                block_left -= take;
                pos += take;
                block_bytes(std::string_view(p, take));
                p += take;
                if (block_left == 0) end_block();
                break;
            }
        }
    }
}

// The bytes held at a member's start were no record's start after all: they
// go on as what they are.
void Reader::State::flush_peek() {
    if (!peeking) return;
    peeking = false;
    const std::array<char, kRecordStart.size()> kept = peek;
    const std::size_t n = peek_len;
    peek_len = 0;
    records(kept.data(), kept.data() + n);
}

void Reader::State::end_header() {
    unfold(header);
    std::string_view rest = header;
    next_line(rest);  // the version line
    std::string_view content_type;
    bool have_length = false;
    std::uint64_t length = 0;
    while (!rest.empty()) {
        const std::string_view line = next_line(rest);
        if (line.empty()) break;
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) {
            damage("header line without a colon");
            resync(true);
            return;
        }
        const std::string_view name = trim_blanks(line.substr(0, colon));
        const std::string_view value = trim_blanks(line.substr(colon + 1));
        if (equals_ignoring_case(name, "WARC-Type")) record.type = value;
        else if (equals_ignoring_case(name, "WARC-Target-URI")) record.target_uri = value;
        else if (equals_ignoring_case(name, "WARC-Date")) record.date = value;
        else if (equals_ignoring_case(name, "WARC-Record-ID")) record.record_id = value;
        else if (equals_ignoring_case(name, "WARC-Truncated")) record.truncated = truncation_of(value);
        else if (equals_ignoring_case(name, "Content-Type")) content_type = value;
        else if (equals_ignoring_case(name, "Content-Length")) {
            if (!parse_length(value, length)) {
                damage("bad Content-Length");
                resync(true);
                return;
            }
            have_length = true;
        }
    }
    if (!have_length) {
        damage("no Content-Length");
        resync(true);
        return;
    }
    rec = Rec::block;
    block_left = length;
    std::string_view media_type, charset;
    parse_content_type(content_type, media_type, charset);
    if (equals_ignoring_case(record.type, "response") &&
        (media_type.empty() || equals_ignoring_case(media_type, "application/http"))) {
        block = Block::http_head;
        http_head.clear();
        line_begin = 0;
    } else if (equals_ignoring_case(record.type, "resource") && is_html_type(media_type)) {
        block = Block::resource;
        record.media_type = media_type;
        record.charset = charset;
        begin_record();
    } else {
        skip_record(false);
    }
    if (block_left == 0) end_block();
}

void Reader::State::block_bytes(std::string_view piece) {
    switch (block) {
        case Block::skip: return;
        case Block::resource: data(piece); return;
        case Block::http_head: http_head_bytes(piece); return;
        case Block::http_body: body_bytes(piece); return;
    }
}

void Reader::State::http_head_bytes(std::string_view piece) {
    while (!piece.empty()) {
        const std::size_t lf = piece.find('\n');
        const std::size_t n = lf == std::string_view::npos ? piece.size() : lf + 1;
        if (http_head.size() + n > kHeaderCap) {
            damage("unreadable HTTP head");
            block = Block::skip;
            return;
        }
        http_head.append(piece.data(), n);
        piece.remove_prefix(n);
        if (lf == std::string_view::npos) return;
        const std::string_view line(http_head.data() + line_begin, http_head.size() - line_begin);
        line_begin = http_head.size();
        if (line != "\n" && line != "\r\n") continue;
        // The head is whole: what it says decides the rest of the record.
        if (!parse_http_head(http_head, http)) {
            damage("unreadable HTTP head");
            block = Block::skip;
            return;
        }
        record.status = http.status;
        if (http.other_transfer || !can_decode(http.coding)) return skip_record(true);
        if (!http.media_type.empty() && !is_html_type(http.media_type)) return skip_record(false);
        if (!decoder.reset(http.coding)) return out_of_memory();
        record.media_type = http.media_type;
        record.charset = http.charset;
        chunks = Dechunker{};
        block = Block::http_body;
        sniffing = http.media_type.empty();
        sniff.clear();
        if (!sniffing) begin_record();
        body_bytes(piece);
        return;
    }
}

void Reader::State::body_bytes(std::string_view piece) {
    if (!http.chunked) return decoded_bytes(piece);
    const Sink sink{this, [](void* self, std::string_view s) { static_cast<State*>(self)->decoded_bytes(s); }};
    // The sink may have ended the record during the call, by a decoding failure or by sniffing
    // that found no HTML. Then `block` is skip, and a chunking error must not be told, or a record
    // counted as skipped would count as damaged too.
    if (!dechunk(chunks, piece, sink) && block == Block::http_body) {
        damage("bad chunked body");
        block = Block::skip;
    }
}

void Reader::State::decoded_bytes(std::string_view piece) {
    if (block != Block::http_body) return;
    const Sink sink{this, [](void* self, std::string_view s) { static_cast<State*>(self)->payload_bytes(s); }};
    const Decoded got = decoder.feed(piece, sink);
    if (got == Decoded::no_memory) return out_of_memory();
    if (got == Decoded::corrupt && block == Block::http_body) {
        damage(corrupt_coding_text(http.coding));
        block = Block::skip;
    }
}

void Reader::State::payload_bytes(std::string_view piece) {
    if (block != Block::http_body || no_memory) return;
    if (sniffing) {
        const std::size_t n = std::min(piece.size(), kSniffBytes - sniff.size());
        sniff.append(piece.data(), n);
        piece.remove_prefix(n);
        if (sniff.size() < kSniffBytes) return;
        decide_sniffed();
        if (block != Block::http_body) return;
    }
    data(piece);
}

// The body's coded stream ends with the block, whole or not: ISA-L may yet
// hold bytes of it, and zlib, taking it again, find it corrupt.
void Reader::State::finish_body() {
    const Sink sink{this, [](void* self, std::string_view s) { static_cast<State*>(self)->payload_bytes(s); }};
    const Decoded got = decoder.finish(sink);
    if (got == Decoded::no_memory) return out_of_memory();
    if (got == Decoded::corrupt && block == Block::http_body) {
        damage(corrupt_coding_text(http.coding));
        block = Block::skip;
    }
}

void Reader::State::decide_sniffed() {
    sniffing = false;
    if (!sniffs_as_html(sniff)) return skip_record(false);
    begin_record();
    data(sniff);
}

void Reader::State::end_block() {
    switch (block) {
        case Block::skip: break;
        case Block::resource: end_record(); break;
        case Block::http_head: damage("unreadable HTTP head"); break;
        case Block::http_body:
            finish_body();
            if (block == Block::http_body && sniffing) decide_sniffed();
            if (block == Block::http_body) end_record();
            break;
    }
    block = Block::skip;
    active = false;
    rec = Rec::gap;
}

void Reader::State::member_begins(std::uint64_t offset) {
    flush_peek();
    in_member = true;
    member_offset = offset;
    ++members;
    member_content = false;
    held.clear();
    if (rec == Rec::block && block_left > 0) {
        peeking = true;
        peek_len = 0;
    }
    // Scanning for a record after damage: a member is where one is likeliest.
    if (rec == Rec::scan) line_start = true;
}

// The member at member_offset is bad: told, unless it is what seeking
// found after another bad one (it may be no member at all), and its bytes
// are due again from the one after its start.
void Reader::State::bad_member(std::string_view what) {
    in_member = false;
    damage_held = false;  // the member's damage shows as the member's
    if (!quiet || active) damage_at(active ? record.offset : member_offset, what);
    peeking = false;
    peek_len = 0;
    resync(true);
    seeking = true;
    seek_matched = 0;
    quiet = true;
    member_failed = true;
}

// After bad_member: the failed member's held bytes from the one after its
// start (the last kRescanBytes of them, while the budget lasts) come again,
// before `rest`, the bytes of the replay not yet taken.
void Reader::State::take_again(std::string_view rest) {
    member_failed = false;
    const std::uint64_t first_held = in_pos - held.size();
    const std::uint64_t from = std::max({member_offset + 1, first_held, in_pos - std::min<std::uint64_t>(in_pos, kRescanBytes)});
    const std::size_t again = from < in_pos ? static_cast<std::size_t>(in_pos - from) : 0;
    if (again == 0 || again > rescan_budget) {
        // Past the budget, seeking goes on from the point of damage.
        held.clear();
        if (rest.empty()) replay.clear(), replay_at = 0;
        return;
    }
    rescan_budget -= again;
    std::vector<unsigned char> next(held.end() - static_cast<std::ptrdiff_t>(again), held.end());
    next.insert(next.end(), rest.begin(), rest.end());
    replay.swap(next);
    replay_at = 0;
    held.clear();
    in_pos = from;
}

// Keeps the bytes the open member took, the last kRescanBytes at least.
void Reader::State::hold(const unsigned char* p, std::size_t n) {
    if (n >= kRescanBytes) {
        held.assign(p + n - kRescanBytes, p + n);
        return;
    }
    if (held.size() + n > kRescanBytes + kRescanBytes / 2)
        held.erase(held.begin(), held.end() - static_cast<std::ptrdiff_t>(kRescanBytes - n));
    held.insert(held.end(), p, p + n);
}

// One call of inflate, and more while it fills the window; gives the bytes of
// `p` it took.
std::size_t Reader::State::inflate_some(const unsigned char* p, std::size_t n) {
    const unsigned char* in = p;
    std::size_t in_left = n;
    const Inflated rc = inflate_into_records(
        [&](unsigned char* out, std::size_t& out_left) { return inflater.run(in, in_left, out, out_left); });
    const std::size_t used = n - in_left;
    in_pos += used;
    hold(p, used);
    if (no_memory) return used;
    if (rc == Inflated::end) {
        if (const std::size_t past = inflater.taken_past_end()) {
            // Bytes of the members after this one, taken with it: due again.
            given_back.assign(held.end() - static_cast<std::ptrdiff_t>(past), held.end());
            held.resize(held.size() - past);
            in_pos -= past;
        }
        in_member = false;
        quiet = false;
        flush_held_damage();
    } else if (rc == Inflated::no_memory) {
        out_of_memory();
    } else if (rc == Inflated::corrupt) {
        bad_member("bad gzip member");
    }
    return used;
}

// The file ends inside a member: what the inflate still holds of it.
Inflated Reader::State::finish_member() {
    const Inflated rc = inflate_into_records(
        [this](unsigned char* out, std::size_t& out_left) { return inflater.finish(out, out_left); });
    if (rc == Inflated::no_memory) out_of_memory();
    return rc;
}

// One step of the gzip input on `p`: seeking the next member's magic, or
// inflating; gives the bytes it took.
std::size_t Reader::State::step(const unsigned char* p, std::size_t n) {
    if (seeking) {
        // The next member's magic, which may be split between pieces.
        if (*p == kGzipMagic[seek_matched]) {
            ++in_pos;
            if (++seek_matched < kGzipMagic.size()) return 1;
            seeking = false;
            seek_matched = 0;
            in_pos -= kGzipMagic.size();
            if (start_member(in_pos)) inflate_some(kGzipMagic.data(), kGzipMagic.size());
            return 1;
        }
        if (seek_matched > 0) {
            seek_matched = 0;  // the byte is looked at again: it may begin the magic
            return 0;
        }
        const void* at = std::memchr(p + 1, kGzipMagic[0], n - 1);
        const std::size_t skip = at ? static_cast<std::size_t>(static_cast<const unsigned char*>(at) - p) : n;
        in_pos += skip;
        return skip;
    }
    if (!in_member && !start_member(in_pos)) return 0;
    return inflate_some(p, n);
}

void Reader::State::gunzip(const unsigned char* p, std::size_t n) {
    while (input == Input::gzip) {
        if (replay_at < replay.size()) {
            const std::size_t used = step(replay.data() + replay_at, replay.size() - replay_at);
            replay_at += used;
            take_given_back();
            const std::string_view rest(reinterpret_cast<const char*>(replay.data()) + replay_at, replay.size() - replay_at);
            if (member_failed) take_again(rest);
            else if (replay_at == replay.size()) replay.clear(), replay_at = 0;
            continue;
        }
        if (n == 0) return;
        const std::size_t used = step(p, n);
        p += used;
        n -= used;
        take_given_back();
        if (member_failed) take_again({});
    }
}

void Reader::State::take_given_back() {
    if (given_back.empty()) return;
    given_back.insert(given_back.end(), replay.begin() + static_cast<std::ptrdiff_t>(replay_at), replay.end());
    replay.swap(given_back);
    replay_at = 0;
    given_back.clear();
}

bool Reader::State::start_member(std::uint64_t offset) {
    if (!inflater.reset(Wrapper::gzip)) {
        out_of_memory();
        return false;
    }
    member_begins(offset);
    return true;
}

void Reader::State::feed(const unsigned char* p, std::size_t n) {
    counts.bytes_in += n;
    rescan_budget += 2 * static_cast<std::uint64_t>(n);
    if (n == 0) return;
    if (input == Input::detect) {
        // Two bytes tell gzip from plain; the first is held until the second comes.
        if (!have_first) {
            first = *p++;
            --n;
            have_first = true;
            if (n == 0) return;
        }
        if (input == Input::detect) {
            // Either byte of the magic tells gzip (no WARC begins so), so that
            // a first member damaged there does not hide the members after it.
            input = first == kGzipMagic[0] || *p == kGzipMagic[1] ? Input::gzip : Input::plain;
            if (input == Input::gzip) gunzip(&first, 1);
            else feed_plain(&first, 1);
        }
    }
    if (input == Input::plain) feed_plain(p, n);
    else if (input == Input::gzip) gunzip(p, n);
}

void Reader::State::feed_plain(const unsigned char* p, std::size_t n) {
    counts.bytes_out += n;
    in_pos += n;
    records(reinterpret_cast<const char*>(p), reinterpret_cast<const char*>(p) + n);
}

// What is left open when the input ends is damaged.
void Reader::State::end_of_input() {
    const bool member_cut = input == Input::gzip && in_member;
    in_member = false;
    if (member_cut) damage_held = false;  // a member cut short proves nothing whole
    flush_peek();
    switch (rec) {
        case Rec::version:
            if (strict) damage_at(candidate, "the file ends inside a record header");
            break;
        case Rec::header: damage("the file ends inside a record header"); break;
        case Rec::block:
            if (block_left > 0) damage("Content-Length runs past the end of the file");
            break;
        case Rec::gap:
        case Rec::scan:
            if (member_cut && !quiet) damage_at(member_offset, "the file ends inside a gzip member");
            break;
    }
    resync(false);
}

void Reader::State::finish() {
    if (input == Input::detect && have_first) feed_plain(&first, 1);
    for (;;) {
        // The member the file ends in: what the inflate still holds of it,
        // and zlib's verdict, which may find it bad before its end.
        if (input == Input::gzip && in_member && finish_member() == Inflated::corrupt && !no_memory) {
            bad_member("bad gzip member");
            take_again({});
            gunzip(nullptr, 0);
            continue;
        }
        const bool member_cut = input == Input::gzip && in_member;
        end_of_input();
        if (!member_cut || no_memory) break;
        // The member the file ends in may be a damaged one that ran on into
        // whole members: its bytes are searched again.
        seeking = true;
        seek_matched = 0;
        quiet = true;
        take_again({});
        if (replay.empty()) break;
        gunzip(nullptr, 0);
    }
    flush_held_damage();
    input = Input::dead;
}

Reader::Reader(const Handler& handler, InflateEngine engine) : state_(new State(handler, engine)) {}
Reader::~Reader() = default;

bool Reader::feed(std::string_view bytes) {
    State& s = *state_;
    if (s.no_memory) return false;
    try {
        s.feed(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    } catch (const std::bad_alloc&) {
        // Midway through anything: nothing more is read.
        s.out_of_memory();
    }
    return !s.no_memory;
}

bool Reader::finish() {
    State& s = *state_;
    if (s.no_memory) return false;
    try {
        s.finish();
    } catch (const std::bad_alloc&) {
        s.out_of_memory();
    }
    return !s.no_memory;
}

bool Reader::out_of_memory() const { return state_->no_memory; }

const Counts& Reader::counts() const { return state_->counts; }

}  // namespace txtsieve::warc
