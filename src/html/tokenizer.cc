#include "html/tokenizer.h"

#include <algorithm>
#include <cstring>

#include "common/byte_search.h"
#include "common/fast_paths.h"
#include "html/tokenizer_scan.h"
#include "tables/named_references.h"

namespace txtsieve::html {
namespace {

constexpr int kEof = -1;
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

constexpr bool is_upper(int c) { return c >= 'A' && c <= 'Z'; }
constexpr bool is_alpha(int c) { return is_upper(c) || (c >= 'a' && c <= 'z'); }
constexpr bool is_digit(int c) { return c >= '0' && c <= '9'; }
constexpr bool is_alnum(int c) { return is_alpha(c) || is_digit(c); }
constexpr int hex_value(int c) {
    return is_digit(c) ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
}
// The tokenizer's white space; CR never reaches the states.
constexpr bool is_space(int c) { return c == '\t' || c == '\n' || c == '\f' || c == ' '; }
constexpr char to_lower(int c) { return static_cast<char>(is_upper(c) ? c + ('a' - 'A') : c); }

// Bytes that a tag name, an attribute name or an unquoted value takes as they
// are, so that a run of them is appended at once: not white space, CR, NUL,
// an upper-case letter (names are lower-cased), nor what ends the field.
struct PlainBytes {
    bool tag_name[256], attribute_name[256], unquoted_value[256];
    // For the one-go tag path: 1 for a byte a name takes as it is, 2 for an
    // upper-case letter, 0 for the end of a tag or attribute name.
    unsigned char tag_name_class[256], attribute_name_class[256];
};
constexpr PlainBytes kPlain = [] {
    PlainBytes p{};
    for (int b = 0; b < 256; ++b) {
        const bool common = !is_space(b) && b != '\r' && b != 0 && b != '>';
        p.tag_name[b] = common && !is_upper(b) && b != '/';
        p.attribute_name[b] = p.tag_name[b] && b != '=';
        p.unquoted_value[b] = common && b != '&';
        p.tag_name_class[b] = is_upper(b) ? 2 : p.tag_name[b];
        p.attribute_name_class[b] = is_upper(b) ? 2 : p.attribute_name[b];
    }
    return p;
}();

// The end of the run of bytes from p that `plain` marks.
inline const unsigned char* plain_run(const bool (&plain)[256], const unsigned char* p, const unsigned char* end) {
    while (p < end && plain[*p]) ++p;
    return p;
}

// What a numeric reference to 0x80..0x9F stands for: these code points are
// read as windows-1252 bytes. Zero where the code point is kept.
constexpr char16_t kC1Replacements[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

// The UTF-8 bytes of code point v (at most 0x10FFFF) into out; gives their number.
std::size_t encode_utf8(std::uint32_t v, char* out) {
    auto byte = [](std::uint32_t b) { return static_cast<char>(static_cast<unsigned char>(b)); };
    if (v < 0x80) return out[0] = byte(v), 1;
    if (v < 0x800) return out[0] = byte(0xC0 | v >> 6), out[1] = byte(0x80 | (v & 0x3F)), 2;
    if (v < 0x10000)
        return out[0] = byte(0xE0 | v >> 12), out[1] = byte(0x80 | (v >> 6 & 0x3F)), out[2] = byte(0x80 | (v & 0x3F)), 3;
    out[0] = byte(0xF0 | v >> 18), out[1] = byte(0x80 | (v >> 12 & 0x3F));
    out[2] = byte(0x80 | (v >> 6 & 0x3F)), out[3] = byte(0x80 | (v & 0x3F));
    return 4;
}

// The code point a numeric reference to v stands for.
constexpr std::uint32_t numeric_reference_value(std::uint32_t v) {
    if (v == 0 || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0xFFFD;
    if (v >= 0x80 && v <= 0x9F && kC1Replacements[v - 0x80] != 0) return kC1Replacements[v - 0x80];
    return v;  // noncharacters and other controls are parse errors only: kept
}

// Bytes a UTF-8 sequence with this lead byte has (1 for anything else).
constexpr std::size_t sequence_size(unsigned char lead) {
    return lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
}

// How many bytes at the end of s begin a character that s does not hold whole.
std::size_t partial_tail(std::string_view s) {
    for (std::size_t k = 1; k <= 3 && k <= s.size(); ++k) {
        const auto b = static_cast<unsigned char>(s[s.size() - k]);
        if ((b & 0xC0) == 0x80) continue;
        return sequence_size(b) > k ? k : 0;
    }
    return 0;
}

// A field without the character a cap cut in two, when `cut`.
std::string_view whole_chars(std::string_view s, bool cut) {
    if (!cut || s.empty() || static_cast<unsigned char>(s.back()) < 0x80) return s;
    return s.substr(0, s.size() - partial_tail(s));
}
std::string_view whole_chars(const std::string& s) { return whole_chars(s, s.size() >= kMaxTokenField); }

void append(std::string& s, char c) {
    if (s.size() < kMaxTokenField) s.push_back(c);
}
void append(std::string& s, std::string_view more) {
    if (s.size() < kMaxTokenField) s.append(more.substr(0, kMaxTokenField - s.size()));
}

// Keeps `name` as the last start tag's. `readable` bytes from name.data()
// may be read: with sixteen, a name of up to sixteen bytes (nearly every
// one) is copied as sixteen, without a call.
void keep_last_start_tag(Tokenizer& t, std::string_view name, std::size_t readable) {
    constexpr std::size_t kWide = 16;
    static_assert(sizeof t.last_start_tag >= kWide);
    if (name.size() > sizeof t.last_start_tag) {
        t.last_start_tag_size = sizeof t.last_start_tag + 1;
        return;
    }
    if (name.size() <= kWide && readable >= kWide)
        std::memcpy(t.last_start_tag, name.data(), kWide);
    else
        std::memcpy(t.last_start_tag, name.data(), name.size());
    t.last_start_tag_size = static_cast<std::uint8_t>(name.size());
}

constexpr bool in_attribute(Mode m) {
    return m == Mode::attribute_value_double || m == Mode::attribute_value_single ||
           m == Mode::attribute_value_unquoted;
}

void begin_tag(Tokenizer& t, TokenKind kind) {
    t.tag_kind = kind;
    t.tag_name.clear();
    t.arena.clear();
    t.spans.clear();
    t.self_closing = false;
    t.attribute_dropped = true;
}

void begin_attribute(Tokenizer& t) {
    t.attribute_dropped = t.spans.size() >= kMaxAttributes;
    if (t.attribute_dropped) return;
    const auto at = static_cast<std::uint32_t>(t.arena.size());
    t.spans.push_back({at, 0, at, 0});
}

void append_name(Tokenizer& t, std::string_view more) {
    if (t.attribute_dropped) return;
    Tokenizer::Span& s = t.spans.back();
    const std::size_t room = std::min(kMaxTokenField - s.name_size, kMaxAttributeBytes - t.arena.size());
    const std::size_t n = std::min(room, more.size());
    t.arena.append(more.data(), n);
    s.name_size += static_cast<std::uint32_t>(n);
    s.value_at = static_cast<std::uint32_t>(t.arena.size());
}
void append_name(Tokenizer& t, char c) { append_name(t, std::string_view(&c, 1)); }

// Leaving the attribute name state: a name the tag already has is dropped
// with its value, as the first one wins.
void end_attribute_name(Tokenizer& t) {
    if (t.attribute_dropped) return;
    const Tokenizer::Span s = t.spans.back();
    const std::string_view name(t.arena.data() + s.name_at, s.name_size);
    for (std::size_t i = 0; i + 1 < t.spans.size(); ++i) {
        const Tokenizer::Span& o = t.spans[i];
        if (o.name_size == s.name_size && std::string_view(t.arena.data() + o.name_at, o.name_size) == name) {
            t.arena.resize(s.name_at);
            t.spans.pop_back();
            t.attribute_dropped = true;
            return;
        }
    }
}

void append_value(Tokenizer& t, std::string_view more) {
    if (t.attribute_dropped) return;
    Tokenizer::Span& s = t.spans.back();
    const std::size_t room = std::min(kMaxTokenField - s.value_size, kMaxAttributeBytes - t.arena.size());
    const std::size_t n = std::min(room, more.size());
    t.arena.append(more.data(), n);
    s.value_size += static_cast<std::uint32_t>(n);
}
void append_value(Tokenizer& t, char c) { append_value(t, std::string_view(&c, 1)); }

void begin_doctype(Tokenizer& t) {
    t.comment.clear();
    t.public_id.clear();
    t.system_id.clear();
    t.has_doctype_name = t.has_public_id = t.has_system_id = false;
    t.force_quirks = false;
}

bool ascii_ci_prefix(std::string_view word, const char* temp, std::size_t size, int c) {
    if (size >= word.size()) return false;
    for (std::size_t i = 0; i < size; ++i)
        if (to_lower(static_cast<unsigned char>(temp[i])) != word[i]) return false;
    return to_lower(c) == word[size];
}

// One feed: the input left, the text run waiting to be handed on, the callback.
struct Run {
    Tokenizer& t;
    const unsigned char* begin;  // of the feed
    const unsigned char* p;
    const unsigned char* end;
    TokenCallback callback;
    void* user;
    bool at_eof;
    // Consumed characters handed on as one view into the input, once something
    // else comes or the feed ends.
    const unsigned char* run_begin = nullptr;
    const unsigned char* run_end = nullptr;

    // Takes the current character; a CR that ends the feed asks the next
    // feed to drop a LF (a CR before a LF in this feed was passed over).
    void consume() {
        if (p == end) return;
        if (*p++ == '\r' && p == end) t.skip_lf = true;
    }
    Token characters;  // made once: only its data changes
    Token tag;         // made once: only a tag's fields change
    void flush() {
        if (run_begin != run_end) {
            characters.data = std::string_view(reinterpret_cast<const char*>(run_begin),
                                               static_cast<std::size_t>(run_end - run_begin));
            run_begin = run_end = nullptr;
            callback(user, characters);
        }
    }
    void text(const unsigned char* from, const unsigned char* to) {
        if (from == to) return;
        if (run_end != from) {
            flush();
            run_begin = from;
        }
        run_end = to;
    }
    void emit(std::string_view data) {
        flush();
        characters.data = data;
        callback(user, characters);
    }
    // Emits `s`, the characters just consumed: from the input where they are
    // still in this feed, so that a run of them is one token.
    void echo(std::string_view s) {
        if (static_cast<std::size_t>(p - begin) >= s.size() && std::memcmp(p - s.size(), s.data(), s.size()) == 0)
            text(p - s.size(), p);
        else
            emit(s);
    }
    // Emits the current character, which is not the end of the input.
    void emit_current() {
        if (*p == '\r')
            emit("\n");
        else
            text(p, p + 1);
    }
    void emit_tag() {
        flush();
        t.mode = Mode::data;
        Token& token = tag;
        token.kind = t.tag_kind;
        token.name = whole_chars(t.tag_name);
        token.attributes = {};
        token.self_closing = false;
        if (t.tag_kind == TokenKind::start_tag) {
            t.attributes.resize(t.spans.size());
            const bool full = t.arena.size() >= kMaxAttributeBytes;
            for (std::size_t i = 0; i < t.spans.size(); ++i) {
                const Tokenizer::Span& s = t.spans[i];
                t.attributes[i] = {whole_chars({t.arena.data() + s.name_at, s.name_size}, full || s.name_size >= kMaxTokenField),
                                   whole_chars({t.arena.data() + s.value_at, s.value_size}, full || s.value_size >= kMaxTokenField)};
            }
            token.attributes = t.attributes;
            token.self_closing = t.self_closing;
            keep_last_start_tag(t, t.tag_name, 0);
        }
        callback(user, token);
    }
    void emit_comment() {
        flush();
        t.mode = Mode::data;
        Token token;
        token.kind = TokenKind::comment;
        token.data = whole_chars(t.comment);
        callback(user, token);
    }
    void emit_doctype() {
        flush();
        t.mode = Mode::data;
        Token token;
        token.kind = TokenKind::doctype;
        token.has_name = t.has_doctype_name;
        token.name = whole_chars(t.comment);
        token.has_public_id = t.has_public_id;
        token.public_id = whole_chars(t.public_id);
        token.has_system_id = t.has_system_id;
        token.system_id = whole_chars(t.system_id);
        token.force_quirks = t.force_quirks;
        callback(user, token);
    }
    void emit_eof() {
        flush();
        t.mode = Mode::done;
        Token token;
        token.kind = TokenKind::end_of_file;
        callback(user, token);
    }
    // The page ends inside a DOCTYPE: the DOCTYPE, in quirks mode, then the end.
    void eof_in_doctype() {
        t.force_quirks = true;
        emit_doctype();
        emit_eof();
    }
    // A CR met by a scan: passed over before a LF, else taken as a LF.
    bool cr_is_lf() {
        if (p + 1 < end && p[1] == '\n') {
            ++p;
            return false;
        }
        consume();
        return true;
    }
    // A run of CRs met by a text scan, each handed on as a LF, but the one
    // before a LF, which is passed over for the LF to join the next run.
    void crs_as_lfs() {
        static constexpr char kLfs[] = "\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n";
        const unsigned char* q = p;
        while (q < end && *q == '\r') ++q;
        std::size_t lone = static_cast<std::size_t>(q - p);
        if (q < end && *q == '\n')
            --lone;
        else if (q == end)
            t.skip_lf = true;
        p = q;
        for (std::size_t n; lone > 0; lone -= n) emit({kLfs, n = std::min(lone, sizeof kLfs - 1)});
    }
    // Text of a character reference: into the attribute value, or emitted.
    void reference_text(std::string_view s) {
        if (in_attribute(t.return_mode))
            append_value(t, s);
        else
            emit(s);
    }
    std::string_view temp() const { return {t.temp, t.temp_size}; }
    // The input from the current character up to q.
    std::string_view view(const unsigned char* q) const {
        return {reinterpret_cast<const char*>(p), static_cast<std::size_t>(q - p)};
    }
};

// The end tag open state of RCDATA, RAWTEXT, script data and escaped script data.
void end_tag_open_in_text(Run& r, int c, Mode text, Mode name) {
    if (is_alpha(c)) {
        begin_tag(r.t, TokenKind::end_tag);
        r.t.temp_size = 0;
        r.t.mode = name;
    } else {
        r.echo("</");
        r.t.mode = text;
    }
}

// The end tag name state of the same four: only an appropriate end tag ends
// the text.
void end_tag_name_in_text(Run& r, int c, Mode text) {
    Tokenizer& t = r.t;
    const bool appropriate = !t.tag_name.empty() && t.tag_name.size() == t.last_start_tag_size &&
                             std::memcmp(t.tag_name.data(), t.last_start_tag, t.tag_name.size()) == 0;
    if (appropriate && (is_space(c) || c == '/' || c == '>')) {
        r.consume();
        if (c == '>')
            r.emit_tag();
        else
            t.mode = c == '/' ? Mode::self_closing_start_tag : Mode::before_attribute_name;
        return;
    }
    if (is_alpha(c) && t.temp_size < sizeof t.temp) {
        t.tag_name.push_back(to_lower(c));
        t.temp[t.temp_size++] = static_cast<char>(c);
        r.consume();
        return;
    }
    // Not an end tag that ends the text (a name longer than temp never is).
    r.emit("</");
    r.emit(r.temp());
    t.mode = text;
}

// At a '<' in RCDATA, RAWTEXT or script data: "</", the last start tag's
// name in any case and '>' that lie whole in the feed, the end tag that ends
// the text, read at once as the end tag states would read it. False with
// nothing done for anything else.
bool whole_end_tag_in_text(Run& r) {
    Tokenizer& t = r.t;
    const std::size_t n = t.last_start_tag_size;  // past temp's size: a name too long to be appropriate
    if (n == 0 || n > sizeof t.temp || r.end - r.p < static_cast<std::ptrdiff_t>(n + 3)) return false;
    const unsigned char* const name = r.p + 2;
    if (r.p[1] != '/' || name[n] != '>') return false;
    // Only letters make an end tag name there.
    for (std::size_t i = 0; i < n; ++i)
        if (!is_alpha(t.last_start_tag[i]) || to_lower(name[i]) != t.last_start_tag[i]) return false;
    begin_tag(t, TokenKind::end_tag);
    t.tag_name.assign(t.last_start_tag, n);
    r.p = name + n + 1;
    r.emit_tag();
    return true;
}

// The bulk of RCDATA, RAWTEXT, script data and PLAINTEXT: a run up to the
// next byte that matters.
template <bool kShortcuts>
void text_run(Run& r, unsigned char stop1, unsigned char stop2, Mode less_than) {
    const unsigned char* q = find_any_of(r.p, r.end, stop1, stop2, 0, '\r');
    r.text(r.p, q);
    r.p = q;
    if (q == r.end) return;
    switch (*q) {
        case '\r':
            r.crs_as_lfs();
            return;
        case 0:
            r.consume();
            r.emit(kReplacement);
            return;
        case '<':
            if (kShortcuts && whole_end_tag_in_text(r)) return;
            r.consume();
            r.t.mode = less_than;
            return;
        default:  // '&', in RCDATA
            r.consume();
            r.t.return_mode = r.t.mode;
            r.t.mode = Mode::character_reference;
            return;
    }
}

// Appends the bytes up to the next stop to a comment, or to the value of an
// attribute when `value`; gives the stop, CR taken care of, or kEof when the
// feed ends first.
int scan_into(Run& r, std::string* field, unsigned char stop1, unsigned char stop2, unsigned char stop3) {
    for (;;) {
        const unsigned char* q = find_any_of(r.p, r.end, stop1, stop2, stop3, '\r');
        const std::string_view chunk(reinterpret_cast<const char*>(r.p), static_cast<std::size_t>(q - r.p));
        if (field)
            append(*field, chunk);
        else
            append_value(r.t, chunk);
        r.p = q;
        if (q == r.end) return kEof;
        if (*q != '\r') return *q;
        if (r.cr_is_lf()) {
            if (field)
                append(*field, '\n');
            else
                append_value(r.t, '\n');
        }
    }
}

// Outside attribute values, letters and digits up to q (the first other
// byte, in the feed) that no ';' makes a name: the named reference state
// matches the longest legacy name they begin with (every shorter start of
// a name is the start of one, so it reads that far), its characters stand
// for it and the letters and digits after it are text; with none, the '&'
// and all of them are text. Takes the name, or nothing but the '&', and
// leaves the rest to the state it returns to, which reads them as text.
bool legacy_named_reference(Run& r, const unsigned char* q) {
    for (std::size_t k = std::min(static_cast<std::size_t>(q - r.p), kLegacyReferenceMaxName); k > 0; --k) {
        if (const NamedReference* ref = find_named_reference({reinterpret_cast<const char*>(r.p), k})) {
            r.p += k;
            r.reference_text(ref->value);
            return true;
        }
    }
    r.reference_text("&");
    return true;
}

// A name and its ';' that lie whole in the feed, when the table has them: no
// name can be longer, so this is the match the named reference state would
// find. Takes them and hands on the characters. Without its ';', outside an
// attribute value, the legacy name as above. False with nothing done when
// the name may go on past the feed, or in a value without its ';'.
bool whole_named_reference(Run& r) {
    const unsigned char* q = r.p;
    const unsigned char* const end = std::min(r.end, r.p + kNamedReferenceMaxName);
    while (q < end && is_alnum(*q)) ++q;
    if (q == r.end) return false;
    if (*q == ';') {
        if (const NamedReference* ref = find_named_reference(r.view(q + 1))) {
            r.p = q + 1;
            r.reference_text(ref->value);
            return true;
        }
    }
    return !in_attribute(r.t.return_mode) && legacy_named_reference(r, q);
}

void numeric_reference_end(Run& r) {
    Tokenizer& t = r.t;
    const std::size_t n = encode_utf8(numeric_reference_value(t.code), t.scratch);
    t.mode = t.return_mode;
    r.reference_text({t.scratch, n});
}

// From the '#': a number whose digits end within the feed, with its ';' or
// without, read at once as the numeric states would read it. Takes it and
// hands on its character; false with nothing done when there are no digits
// or the feed may hold only part of them.
bool whole_numeric_reference(Run& r) {
    const unsigned char* q = r.p + 1;
    const bool hex = q < r.end && (*q == 'x' || *q == 'X');
    q += hex;
    const unsigned char* const digits = q;
    std::uint32_t code = 0;
    for (int d; q < r.end && (d = hex ? hex_value(*q) : is_digit(*q) ? *q - '0' : -1) >= 0; ++q)
        code = std::min<std::uint32_t>(code * (hex ? 16u : 10u) + static_cast<std::uint32_t>(d), 0x110000);
    if (q == r.end || q == digits) return false;
    r.p = q + (*q == ';');
    r.reference_text({r.t.scratch, encode_utf8(numeric_reference_value(code), r.t.scratch)});
    return true;
}

// At an '&' in the data state: a reference that lies whole in the feed read
// at once, so that text goes on in the data state without a state change.
// False with nothing taken for any other.
bool whole_reference_in_data(Run& r) {
    const unsigned char* const amp = r.p;
    if (r.end - amp < 2) return false;
    r.t.return_mode = Mode::data;
    r.p = amp + 1;
    if (is_alnum(*r.p) ? whole_named_reference(r) : *r.p == '#' && whole_numeric_reference(r)) return true;
    r.p = amp;
    return false;
}

// The named character reference state once c cannot lengthen any name: the
// longest name matched stands for its characters, unless an attribute value
// goes on as if the name were part of a word.
void named_reference_end(Run& r, int c) {
    Tokenizer& t = r.t;
    const std::string_view read = r.temp();  // '&' and the characters read
    if (t.ref_match_size == 0) {
        // No name: the text stays as it is (all of it alphanumeric).
        r.reference_text(read);
        t.mode = Mode::ambiguous_ampersand;
        return;
    }
    const NamedReference& ref = named_references()[t.ref_match];
    const std::size_t matched = 1 + std::size_t{t.ref_match_size};
    const int next = matched < read.size() ? static_cast<unsigned char>(read[matched]) : c;
    if (in_attribute(t.return_mode) && ref.name.back() != ';' && (next == '=' || is_alnum(next)))
        r.reference_text(read.substr(0, matched));
    else
        r.reference_text(ref.value);
    // The characters read past the name are alphanumeric, so the return
    // state would take them as they are.
    if (matched < read.size()) r.reference_text(read.substr(matched));
    t.mode = t.return_mode;
}

// Appends the attribute value [p, end), which lies whole in the feed, to
// `room` with its character references decoded as the states decode them in
// a value: a name with its ';', or a legacy one that all of the letters and
// digits after the '&' spell and no '=' follows (a shorter name is followed
// by a letter or digit, which keeps it as text); numbers with or without ';'.
// False when room's capacity would not hold it.
bool decoded_value(const unsigned char* p, const unsigned char* end, std::string& room) {
    auto put = [&](const void* from, std::size_t size) {
        if (room.size() + size > room.capacity()) return false;
        room.append(static_cast<const char*>(from), size);
        return true;
    };
    while (p < end) {
        const auto* amp = static_cast<const unsigned char*>(std::memchr(p, '&', static_cast<std::size_t>(end - p)));
        if (!amp) return put(p, static_cast<std::size_t>(end - p));
        if (!put(p, static_cast<std::size_t>(amp - p))) return false;
        const unsigned char* q = amp + 1;
        if (q < end && *q == '#') {
            const bool hex = q + 1 < end && (q[1] == 'x' || q[1] == 'X');
            q += 1 + hex;
            const unsigned char* digits = q;
            std::uint32_t code = 0;
            for (int d; q < end && (d = hex ? hex_value(*q) : is_digit(*q) ? *q - '0' : -1) >= 0; ++q)
                code = std::min<std::uint32_t>(code * (hex ? 16u : 10u) + static_cast<std::uint32_t>(d), 0x110000);
            if (q == digits) {
                if (!put(amp, static_cast<std::size_t>(q - amp))) return false;  // "&#" or "&#x" as it is
            } else {
                q += q < end && *q == ';';
                char bytes[4];
                if (!put(bytes, encode_utf8(numeric_reference_value(code), bytes))) return false;
            }
            p = q;
            continue;
        }
        while (q < end && is_alnum(*q)) ++q;
        const NamedReference* ref = nullptr;
        const std::size_t run = static_cast<std::size_t>(q - amp - 1);
        if (run > 0 && run < kNamedReferenceMaxName) {
            const std::string_view name(reinterpret_cast<const char*>(amp + 1), run);
            if (q < end && *q == ';') {
                ref = find_named_reference({name.data(), run + 1});
                q += ref != nullptr;
            } else if (q == end || *q != '=') {
                ref = find_named_reference(name);
            }
        }
        if (!(ref ? put(ref->value.data(), ref->value.size()) : put(amp, static_cast<std::size_t>(q - amp)))) return false;
        p = q;
    }
    return true;
}

// A tag that lies whole in the feed and holds nothing unusual (no NUL, no
// character reference, no CR in a value, no '/' but the one before '>',
// nothing past the caps)
// is read here in one go, its names and values handed on as views into the
// input where they need no lower-casing. Anything else gives false with
// nothing done, and the states read the tag: the tokens are the same.
constexpr std::size_t kWindow = 64u << 10;  // longer tags go the usual way
// "class=" as load_word reads it, the first byte lowest.
constexpr std::uint64_t kClassEqualsMask = 0xFFFFFFFFFFFFull;
constexpr std::uint64_t kClassEquals = [] {
    std::uint64_t w = 0;
    for (int i = 5; i >= 0; --i) w = w << 8 | static_cast<unsigned char>("class="[i]);
    return w;
}();
static_assert(kClassEquals == 0x3D7373616C63ull);
bool whole_tag(Run& r) {
    Tokenizer& t = r.t;
    const unsigned char* p = r.p + 1;
    const unsigned char* const end = r.end - r.p > static_cast<std::ptrdiff_t>(kWindow) ? r.p + kWindow : r.end;
    const bool end_tag = p < end && *p == '/';
    p += end_tag;
    if (p >= end || !is_alpha(*p)) return false;
    auto view = [](const unsigned char* a, const unsigned char* b) {
        return std::string_view(reinterpret_cast<const char*>(a), static_cast<std::size_t>(b - a));
    };
    // A name as it is, or lower-cased into `room`; false on what it cannot take.
    auto name = [&](const unsigned char (&classes)[256], std::string& room, std::string_view& out) {
        const unsigned char* from = p;
        unsigned upper = 0;
        for (unsigned k; p < end && (k = classes[*p]) != 0; ++p) upper |= k;
        upper &= 2;
        if (p == end || *p == 0) return false;
        if (!upper) {
            out = view(from, p);
            return true;
        }
        const std::size_t at = room.size();
        for (const unsigned char* q = from; q < p; ++q) room.push_back(to_lower(*q));
        out = std::string_view(room).substr(at);
        return true;
    };
    std::string_view tag;
    t.tag_name.clear();
    if (!name(kPlain.tag_name_class, t.tag_name, tag)) return false;
    // Room for lower-cased attribute names that never moves while views point into it.
    t.arena.clear();
    if (t.arena.capacity() < kWindow) t.arena.reserve(kWindow);
    t.attributes.clear();
    bool self_closing = false;
    for (;;) {
        while (p < end && (is_space(*p) || *p == '\r')) ++p;
        if (p == end || *p == 0) return false;
        if (*p == '>') break;
        if (*p == '/') {
            if (p + 1 < end && p[1] == '>') {
                self_closing = true;
                ++p;
                break;
            }
            return false;
        }
        if (*p == '=' || t.attributes.size() == kMaxAttributes) return false;
        Attribute a;
        if (end - p >= 8 && (load_word(p) & kClassEqualsMask) == kClassEquals) {
            // The commonest attribute name by far, "class=", taken in one
            // test: the name loop's exit is a branch hard to predict.
            a.name = view(p, p + 5);
            p += 5;
        } else {
            if (!name(kPlain.attribute_name_class, t.arena, a.name)) return false;
            while (p < end && (is_space(*p) || *p == '\r')) ++p;
        }
        if (p < end && *p == '=') {
            ++p;
            while (p < end && (is_space(*p) || *p == '\r')) ++p;
            if (p == end) return false;
            const unsigned char* q = p;
            bool references = false;
            const bool quoted = *p == '"' || *p == '\'';
            if (quoted) {
                const unsigned char quote = *p++;
                // Each quote its own scan, so that no byte is broadcast at run time.
                q = quote == '"' ? find_any_of(p, end, '"', '&', 0, '\r') : find_any_of(p, end, '\'', '&', 0, '\r');
                if (q < end && *q == '&') {
                    references = true;
                    q = find_any_of(q, end, quote, 0, '\r', quote);
                }
                if (q == end || *q != quote) return false;
            } else if (*p != '>') {
                for (;;) {
                    q = plain_run(kPlain.unquoted_value, q, end);
                    if (q == end || *q != '&') break;
                    references = true;
                    ++q;
                }
                if (q == end || *q == 0) return false;
            }
            if (references) {
                const std::size_t at = t.arena.size();
                if (!decoded_value(p, q, t.arena)) return false;
                a.value = std::string_view(t.arena).substr(at);
            } else {
                a.value = view(p, q);
            }
            p = q + quoted;
        }
        bool repeated = false;
        for (const Attribute& o : t.attributes) repeated = repeated || o.name == a.name;
        if (!repeated) t.attributes.push_back(a);
    }
    // p is at the '>'.
    r.flush();
    r.p = p + 1;
    t.mode = Mode::data;
    Token& token = r.tag;
    token.kind = end_tag ? TokenKind::end_tag : TokenKind::start_tag;
    token.name = tag;
    token.attributes = {};
    token.self_closing = false;
    if (!end_tag) {
        token.attributes = t.attributes;
        token.self_closing = self_closing;
        // A name lower-cased into tag_name is copied as it is long.
        const bool in_input = tag.data() != t.tag_name.data();
        const auto* feed_end = reinterpret_cast<const char*>(r.end);
        keep_last_start_tag(t, tag, in_input ? static_cast<std::size_t>(feed_end - tag.data()) : 0);
    }
    r.callback(r.user, token);
    return true;
}

// From the '!' of "<!": a comment, "<!--" to the first "-->", or a DOCTYPE
// with a name and nothing else ("<!DOCTYPE html>"), lying whole in the feed
// and holding nothing that the states would change (no NUL, no CR, no end
// but those two), read at once as the states read it. Anything else gives
// false with nothing done.
bool whole_declaration(Run& r) {
    Tokenizer& t = r.t;
    const unsigned char* const end = r.end - r.p > static_cast<std::ptrdiff_t>(kWindow) ? r.p + kWindow : r.end;
    if (end - r.p < 6) return false;
    if (r.p[1] == '-' && r.p[2] == '-') {
        const unsigned char* const body = r.p + 3;
        if (body[0] == '>' || (body[0] == '-' && body[1] == '>')) return false;  // "<!-->", "<!--->"
        for (const unsigned char* q = body;; ++q) {
            q = find_any_of(q, end, '>', 0, '\r', '>');
            if (q == end || *q != '>') return false;
            if (q - body >= 2 && q[-1] == '-' && q[-2] == '-') {
                r.flush();
                r.p = q + 1;
                t.mode = Mode::data;
                Token token;
                token.kind = TokenKind::comment;
                token.data = std::string_view(reinterpret_cast<const char*>(body), static_cast<std::size_t>(q - 2 - body));
                r.callback(r.user, token);
                return true;
            }
            if (q - body >= 3 && q[-1] == '!' && q[-2] == '-' && q[-3] == '-') return false;  // "--!>" ends it too
        }
    }
    if (end - r.p < 10 || !ascii_ci_prefix("doctype", reinterpret_cast<const char*>(r.p + 1), 6, r.p[7])) return false;
    const unsigned char* p = r.p + 8;
    if (!is_space(*p) && *p != '\r') return false;
    while (p < end && (is_space(*p) || *p == '\r')) ++p;
    const unsigned char* const name = p;
    while (p < end && !is_space(*p) && *p != '\r' && *p != '>' && *p != 0) ++p;
    if (p == name || p == end || *p != '>') return false;
    begin_doctype(t);
    t.has_doctype_name = true;
    for (const unsigned char* q = name; q < p; ++q) t.comment.push_back(to_lower(*q));
    r.p = p + 1;
    r.emit_doctype();
    return true;
}

// An end tag whose name is all lower-case letters and bytes taken as they
// are, with nothing between it and the '>', as whole_tag would read it: half
// of all tags, read here without whole_tag's call and setting up. False with
// nothing done for any other.
inline bool plain_end_tag(Run& r) {
    const unsigned char* const end = r.end - r.p > static_cast<std::ptrdiff_t>(kWindow) ? r.p + kWindow : r.end;
    const unsigned char* const name = r.p + 2;
    if (end - name < 2 || r.p[1] != '/' || *name < 'a' || *name > 'z') return false;
    const unsigned char* p = name + 1;
    while (p < end && kPlain.tag_name_class[*p] == 1) ++p;
    if (p == end || *p != '>') return false;
    r.flush();
    r.p = p + 1;
    r.t.mode = Mode::data;
    r.t.tag_name.clear();
    Token& token = r.tag;
    token.kind = TokenKind::end_tag;
    token.name = std::string_view(reinterpret_cast<const char*>(name), static_cast<std::size_t>(p - name));
    token.attributes = {};
    token.self_closing = false;
    r.callback(r.user, token);
    return true;
}

// With kShortcuts false, the states alone: every shortcut above is skipped.
template <bool kShortcuts>
void run(Run& r) {
    Tokenizer& t = r.t;
    for (;;) {
        int c;
        if (r.p < r.end) {
            c = *r.p;
            if (c == '\r') {
                c = '\n';
                if (r.p + 1 < r.end && r.p[1] == '\n') ++r.p;  // CR LF is one LF
            }
        } else if (r.at_eof) {
            c = kEof;
        } else {
            return;
        }
        switch (t.mode) {
            case Mode::done:
                return;

            case Mode::data: {
                if (c == kEof) return r.emit_eof();
                // Text and whole tags in turn, as long as the tags leave the state as it is.
                // Two tags in five follow the last at once: no scan for those.
                // Whole character references too, without leaving the state.
                const unsigned char* q;
                do {
                    do {
                        q = r.p < r.end && *r.p == '<' ? r.p : find_any_of(r.p, r.end, '<', '&', 0, '\r');
                        r.text(r.p, q);
                        r.p = q;
                    } while (kShortcuts && q < r.end && *q == '<' && (plain_end_tag(r) || whole_tag(r)) && t.mode == Mode::data);
                } while (kShortcuts && q < r.end && r.p == q && *q == '&' && whole_reference_in_data(r));
                if (q == r.end || r.p != q) break;
                if (*q == '<') {
                    r.consume();
                    t.mode = Mode::tag_open;
                } else if (*q == '&') {
                    r.consume();
                    t.return_mode = Mode::data;
                    t.mode = Mode::character_reference;
                } else if (*q == 0) {
                    // A parse error: handed on as U+0000, a run at once.
                    const unsigned char* z = q;
                    while (z < r.end && *z == 0) ++z;
                    r.text(q, z);
                    r.p = z;
                } else {
                    r.crs_as_lfs();
                }
                break;
            }
            case Mode::rcdata:
                if (c == kEof) return r.emit_eof();
                text_run<kShortcuts>(r, '<', '&', Mode::rcdata_less_than);
                break;
            case Mode::rawtext:
                if (c == kEof) return r.emit_eof();
                text_run<kShortcuts>(r, '<', '<', Mode::rawtext_less_than);
                break;
            case Mode::script_data:
                if (c == kEof) return r.emit_eof();
                text_run<kShortcuts>(r, '<', '<', Mode::script_less_than);
                break;
            case Mode::plaintext:
                if (c == kEof) return r.emit_eof();
                text_run<kShortcuts>(r, 0, 0, Mode::plaintext);
                break;

            case Mode::tag_open:
                if (kShortcuts && c == '!' && whole_declaration(r)) {
                    break;
                } else if (c == '!') {
                    r.consume();
                    t.temp_size = 0;
                    t.mode = Mode::markup_declaration_open;
                } else if (c == '/') {
                    r.consume();
                    t.mode = Mode::end_tag_open;
                } else if (is_alpha(c)) {
                    begin_tag(t, TokenKind::start_tag);
                    t.mode = Mode::tag_name;
                } else if (c == '?') {
                    t.comment.clear();
                    t.mode = Mode::bogus_comment;
                } else if (c == '<') {
                    // "<<": text but for the last '<', which may open a tag.
                    r.echo("<");
                    const unsigned char* q = r.p + 1;
                    while (q < r.end && *q == '<') ++q;
                    r.text(r.p, q - 1);
                    r.p = q;
                } else {
                    r.echo("<");
                    t.mode = Mode::data;
                }
                break;
            case Mode::end_tag_open:
                if (is_alpha(c)) {
                    begin_tag(t, TokenKind::end_tag);
                    t.mode = Mode::tag_name;
                } else if (c == '>') {
                    r.consume();
                    t.mode = Mode::data;
                } else if (c == kEof) {
                    r.emit("</");
                    t.mode = Mode::data;
                } else {
                    t.comment.clear();
                    t.mode = Mode::bogus_comment;
                }
                break;
            case Mode::tag_name:
                if (c == kEof) return r.emit_eof();
                if (const unsigned char* q = plain_run(kPlain.tag_name, r.p, r.end); q != r.p) {
                    append(t.tag_name, r.view(q));
                    r.p = q;
                    break;
                }
                r.consume();
                if (is_space(c))
                    t.mode = Mode::before_attribute_name;
                else if (c == '/')
                    t.mode = Mode::self_closing_start_tag;
                else if (c == '>')
                    r.emit_tag();
                else if (c == 0)
                    append(t.tag_name, kReplacement);
                else
                    append(t.tag_name, to_lower(c));
                break;

            case Mode::rcdata_less_than:
            case Mode::rawtext_less_than:
                if (c == '/') {
                    r.consume();
                    t.mode = t.mode == Mode::rcdata_less_than ? Mode::rcdata_end_tag_open : Mode::rawtext_end_tag_open;
                } else {
                    r.echo("<");
                    t.mode = t.mode == Mode::rcdata_less_than ? Mode::rcdata : Mode::rawtext;
                }
                break;
            case Mode::rcdata_end_tag_open:
                end_tag_open_in_text(r, c, Mode::rcdata, Mode::rcdata_end_tag_name);
                break;
            case Mode::rcdata_end_tag_name:
                end_tag_name_in_text(r, c, Mode::rcdata);
                break;
            case Mode::rawtext_end_tag_open:
                end_tag_open_in_text(r, c, Mode::rawtext, Mode::rawtext_end_tag_name);
                break;
            case Mode::rawtext_end_tag_name:
                end_tag_name_in_text(r, c, Mode::rawtext);
                break;

            case Mode::script_less_than:
                if (c == '/') {
                    r.consume();
                    t.mode = Mode::script_end_tag_open;
                } else if (c == '!') {
                    r.consume();
                    r.emit("<!");
                    t.mode = Mode::script_escape_start;
                } else {
                    r.echo("<");
                    t.mode = Mode::script_data;
                }
                break;
            case Mode::script_end_tag_open:
                end_tag_open_in_text(r, c, Mode::script_data, Mode::script_end_tag_name);
                break;
            case Mode::script_end_tag_name:
                end_tag_name_in_text(r, c, Mode::script_data);
                break;
            case Mode::script_escape_start:
            case Mode::script_escape_start_dash:
                if (c == '-') {
                    r.emit_current();
                    r.consume();
                    t.mode = t.mode == Mode::script_escape_start ? Mode::script_escape_start_dash
                                                                 : Mode::script_escaped_dash_dash;
                } else {
                    t.mode = Mode::script_data;
                }
                break;
            case Mode::script_escaped: {
                if (c == kEof) return r.emit_eof();
                const unsigned char* q = find_any_of(r.p, r.end, '-', '<', 0, '\r');
                r.text(r.p, q);
                r.p = q;
                if (q == r.end) break;
                if (*q == '-') {
                    r.emit_current();
                    r.consume();
                    t.mode = Mode::script_escaped_dash;
                } else if (*q == '<') {
                    r.consume();
                    t.mode = Mode::script_escaped_less_than;
                } else if (*q == 0) {
                    r.consume();
                    r.emit(kReplacement);
                } else {
                    r.crs_as_lfs();
                }
                break;
            }
            case Mode::script_escaped_dash:
            case Mode::script_escaped_dash_dash:
                if (c == kEof) return r.emit_eof();
                if (c == '-') {
                    r.emit_current();
                    r.consume();
                    t.mode = Mode::script_escaped_dash_dash;
                } else if (c == '<') {
                    r.consume();
                    t.mode = Mode::script_escaped_less_than;
                } else if (c == '>' && t.mode == Mode::script_escaped_dash_dash) {
                    r.emit_current();
                    r.consume();
                    t.mode = Mode::script_data;
                } else if (c == 0) {
                    r.consume();
                    r.emit(kReplacement);
                    t.mode = Mode::script_escaped;
                } else {
                    r.emit_current();
                    r.consume();
                    t.mode = Mode::script_escaped;
                }
                break;
            case Mode::script_escaped_less_than:
                if (c == '/') {
                    r.consume();
                    t.mode = Mode::script_escaped_end_tag_open;
                } else if (is_alpha(c)) {
                    t.temp_size = 0;
                    r.echo("<");
                    t.mode = Mode::script_double_escape_start;
                } else {
                    r.echo("<");
                    t.mode = Mode::script_escaped;
                }
                break;
            case Mode::script_escaped_end_tag_open:
                end_tag_open_in_text(r, c, Mode::script_escaped, Mode::script_escaped_end_tag_name);
                break;
            case Mode::script_escaped_end_tag_name:
                end_tag_name_in_text(r, c, Mode::script_escaped);
                break;
            case Mode::script_double_escape_start:
            case Mode::script_double_escape_end: {
                const bool start = t.mode == Mode::script_double_escape_start;
                if (is_space(c) || c == '/' || c == '>') {
                    const bool script = r.temp() == "script";
                    r.emit_current();
                    r.consume();
                    if (start)
                        t.mode = script ? Mode::script_double_escaped : Mode::script_escaped;
                    else
                        t.mode = script ? Mode::script_escaped : Mode::script_double_escaped;
                } else if (is_alpha(c)) {
                    // Only "script" matters: a longer name keeps its first letters.
                    if (t.temp_size < sizeof t.temp) t.temp[t.temp_size++] = to_lower(c);
                    r.emit_current();
                    r.consume();
                } else {
                    t.mode = start ? Mode::script_escaped : Mode::script_double_escaped;
                }
                break;
            }
            case Mode::script_double_escaped: {
                if (c == kEof) return r.emit_eof();
                const unsigned char* q = find_any_of(r.p, r.end, '-', '<', 0, '\r');
                r.text(r.p, q);
                r.p = q;
                if (q == r.end) break;
                if (*q == '-' || *q == '<') {
                    t.mode = *q == '-' ? Mode::script_double_escaped_dash : Mode::script_double_escaped_less_than;
                    r.emit_current();
                    r.consume();
                } else if (*q == 0) {
                    r.consume();
                    r.emit(kReplacement);
                } else {
                    r.crs_as_lfs();
                }
                break;
            }
            case Mode::script_double_escaped_dash:
            case Mode::script_double_escaped_dash_dash:
                if (c == kEof) return r.emit_eof();
                if (c == '-') {
                    r.emit_current();
                    r.consume();
                    t.mode = Mode::script_double_escaped_dash_dash;
                } else if (c == '<') {
                    r.emit_current();
                    r.consume();
                    t.mode = Mode::script_double_escaped_less_than;
                } else if (c == '>' && t.mode == Mode::script_double_escaped_dash_dash) {
                    r.emit_current();
                    r.consume();
                    t.mode = Mode::script_data;
                } else if (c == 0) {
                    r.consume();
                    r.emit(kReplacement);
                    t.mode = Mode::script_double_escaped;
                } else {
                    r.emit_current();
                    r.consume();
                    t.mode = Mode::script_double_escaped;
                }
                break;
            case Mode::script_double_escaped_less_than:
                if (c == '/') {
                    t.temp_size = 0;
                    r.emit_current();
                    r.consume();
                    t.mode = Mode::script_double_escape_end;
                } else {
                    t.mode = Mode::script_double_escaped;
                }
                break;

            case Mode::before_attribute_name:
                if (is_space(c)) {
                    r.consume();
                } else if (c == '/' || c == '>' || c == kEof) {
                    t.mode = Mode::after_attribute_name;
                } else if (c == '=') {
                    r.consume();
                    begin_attribute(t);
                    append_name(t, '=');
                    t.mode = Mode::attribute_name;
                } else {
                    begin_attribute(t);
                    t.mode = Mode::attribute_name;
                }
                break;
            case Mode::attribute_name:
                if (is_space(c) || c == '/' || c == '>' || c == kEof) {
                    end_attribute_name(t);
                    t.mode = Mode::after_attribute_name;
                } else if (c == '=') {
                    r.consume();
                    end_attribute_name(t);
                    t.mode = Mode::before_attribute_value;
                } else if (const unsigned char* q = plain_run(kPlain.attribute_name, r.p, r.end); q != r.p) {
                    append_name(t, r.view(q));
                    r.p = q;
                } else {
                    r.consume();
                    if (c == 0)
                        append_name(t, kReplacement);
                    else
                        append_name(t, to_lower(c));
                }
                break;
            case Mode::after_attribute_name:
                if (c == kEof) return r.emit_eof();
                if (is_space(c)) {
                    r.consume();
                } else if (c == '/') {
                    r.consume();
                    t.mode = Mode::self_closing_start_tag;
                } else if (c == '=') {
                    r.consume();
                    t.mode = Mode::before_attribute_value;
                } else if (c == '>') {
                    r.consume();
                    r.emit_tag();
                } else {
                    begin_attribute(t);
                    t.mode = Mode::attribute_name;
                }
                break;
            case Mode::before_attribute_value:
                if (is_space(c)) {
                    r.consume();
                } else if (c == '"' || c == '\'') {
                    r.consume();
                    t.mode = c == '"' ? Mode::attribute_value_double : Mode::attribute_value_single;
                } else if (c == '>') {
                    r.consume();
                    r.emit_tag();
                } else {
                    t.mode = Mode::attribute_value_unquoted;
                }
                break;
            case Mode::attribute_value_double:
            case Mode::attribute_value_single: {
                if (c == kEof) return r.emit_eof();
                const unsigned char quote = t.mode == Mode::attribute_value_double ? '"' : '\'';
                const int stop = scan_into(r, nullptr, quote, '&', 0);
                if (stop == kEof) break;
                r.consume();
                if (stop == quote) {
                    t.mode = Mode::after_attribute_value_quoted;
                } else if (stop == '&') {
                    t.return_mode = t.mode;
                    t.mode = Mode::character_reference;
                } else {
                    append_value(t, kReplacement);
                }
                break;
            }
            case Mode::attribute_value_unquoted:
                if (c == kEof) return r.emit_eof();
                if (const unsigned char* q = plain_run(kPlain.unquoted_value, r.p, r.end); q != r.p) {
                    append_value(t, r.view(q));
                    r.p = q;
                    break;
                }
                r.consume();
                if (is_space(c)) {
                    t.mode = Mode::before_attribute_name;
                } else if (c == '&') {
                    t.return_mode = t.mode;
                    t.mode = Mode::character_reference;
                } else if (c == '>') {
                    r.emit_tag();
                } else if (c == 0) {
                    append_value(t, kReplacement);
                } else {
                    append_value(t, static_cast<char>(c));
                }
                break;
            case Mode::after_attribute_value_quoted:
                if (c == kEof) return r.emit_eof();
                if (is_space(c)) {
                    r.consume();
                    t.mode = Mode::before_attribute_name;
                } else if (c == '/') {
                    r.consume();
                    t.mode = Mode::self_closing_start_tag;
                } else if (c == '>') {
                    r.consume();
                    r.emit_tag();
                } else {
                    t.mode = Mode::before_attribute_name;
                }
                break;
            case Mode::self_closing_start_tag:
                if (c == kEof) return r.emit_eof();
                if (c == '>') {
                    r.consume();
                    t.self_closing = true;
                    r.emit_tag();
                } else {
                    t.mode = Mode::before_attribute_name;
                }
                break;

            case Mode::bogus_comment: {
                if (c == kEof) {
                    r.emit_comment();
                    return r.emit_eof();
                }
                const int stop = scan_into(r, &t.comment, '>', 0, 0);
                if (stop == kEof) break;
                r.consume();
                if (stop == '>')
                    r.emit_comment();
                else
                    append(t.comment, kReplacement);
                break;
            }
            case Mode::markup_declaration_open: {
                // The standard looks ahead at "--", "DOCTYPE" and "[CDATA["; here
                // their letters are gathered in temp one by one.
                const std::string_view temp = r.temp();
                if (c == '-' && (temp.empty() || temp == "-")) {
                    r.consume();
                    if (temp.empty()) {
                        t.temp[t.temp_size++] = '-';
                    } else {
                        t.comment.clear();
                        t.mode = Mode::comment_start;
                    }
                } else if (c != kEof && ascii_ci_prefix("doctype", t.temp, t.temp_size, c)) {
                    r.consume();
                    t.temp[t.temp_size++] = static_cast<char>(c);
                    if (t.temp_size == 7) t.mode = Mode::doctype;
                } else if (c != kEof && t.temp_size < 7 && "[CDATA["[t.temp_size] == c &&
                           std::string_view("[CDATA[").starts_with(temp)) {
                    r.consume();
                    t.temp[t.temp_size++] = static_cast<char>(c);
                    if (t.temp_size == 7) {
                        if (t.foreign) {
                            t.mode = Mode::cdata_section;
                        } else {
                            t.comment.assign("[CDATA[");
                            t.mode = Mode::bogus_comment;
                        }
                    }
                } else {
                    // What was read goes into a bogus comment, and c after it.
                    t.comment.assign(temp);
                    t.mode = Mode::bogus_comment;
                }
                break;
            }

            case Mode::comment_start:
                if (c == '-') {
                    r.consume();
                    t.mode = Mode::comment_start_dash;
                } else if (c == '>') {
                    r.consume();
                    r.emit_comment();
                } else {
                    t.mode = Mode::comment;
                }
                break;
            case Mode::comment_start_dash:
                if (c == '-') {
                    r.consume();
                    t.mode = Mode::comment_end;
                } else if (c == '>') {
                    r.consume();
                    r.emit_comment();
                } else if (c == kEof) {
                    r.emit_comment();
                    return r.emit_eof();
                } else {
                    append(t.comment, '-');
                    t.mode = Mode::comment;
                }
                break;
            case Mode::comment: {
                if (c == kEof) {
                    r.emit_comment();
                    return r.emit_eof();
                }
                const int stop = scan_into(r, &t.comment, '<', '-', 0);
                if (stop == kEof) break;
                r.consume();
                if (stop == '<') {
                    append(t.comment, '<');
                    t.mode = Mode::comment_less_than;
                } else if (stop == '-') {
                    t.mode = Mode::comment_end_dash;
                } else {
                    append(t.comment, kReplacement);
                }
                break;
            }
            case Mode::comment_less_than:
                if (c == '!') {
                    r.consume();
                    append(t.comment, '!');
                    t.mode = Mode::comment_less_than_bang;
                } else if (c == '<') {
                    r.consume();
                    append(t.comment, '<');
                } else {
                    t.mode = Mode::comment;
                }
                break;
            case Mode::comment_less_than_bang:
                if (c == '-') {
                    r.consume();
                    t.mode = Mode::comment_less_than_bang_dash;
                } else {
                    t.mode = Mode::comment;
                }
                break;
            case Mode::comment_less_than_bang_dash:
                if (c == '-') {
                    r.consume();
                    t.mode = Mode::comment_less_than_bang_dash_dash;
                } else {
                    t.mode = Mode::comment_end_dash;
                }
                break;
            case Mode::comment_less_than_bang_dash_dash:
                // "<!--" inside a comment is a parse error only.
                t.mode = Mode::comment_end;
                break;
            case Mode::comment_end_dash:
                if (c == '-') {
                    r.consume();
                    t.mode = Mode::comment_end;
                } else if (c == kEof) {
                    r.emit_comment();
                    return r.emit_eof();
                } else {
                    append(t.comment, '-');
                    t.mode = Mode::comment;
                }
                break;
            case Mode::comment_end:
                if (c == '>') {
                    r.consume();
                    r.emit_comment();
                } else if (c == '!') {
                    r.consume();
                    t.mode = Mode::comment_end_bang;
                } else if (c == '-') {
                    r.consume();
                    append(t.comment, '-');
                } else if (c == kEof) {
                    r.emit_comment();
                    return r.emit_eof();
                } else {
                    append(t.comment, "--");
                    t.mode = Mode::comment;
                }
                break;
            case Mode::comment_end_bang:
                if (c == '-') {
                    r.consume();
                    append(t.comment, "--!");
                    t.mode = Mode::comment_end_dash;
                } else if (c == '>') {
                    r.consume();
                    r.emit_comment();
                } else if (c == kEof) {
                    r.emit_comment();
                    return r.emit_eof();
                } else {
                    append(t.comment, "--!");
                    t.mode = Mode::comment;
                }
                break;

            case Mode::doctype:
                if (is_space(c)) {
                    r.consume();
                    t.mode = Mode::before_doctype_name;
                } else if (c == kEof) {
                    begin_doctype(t);
                    return r.eof_in_doctype();
                } else {
                    t.mode = Mode::before_doctype_name;
                }
                break;
            case Mode::before_doctype_name:
                if (is_space(c)) {
                    r.consume();
                    break;
                }
                begin_doctype(t);
                if (c == kEof) return r.eof_in_doctype();
                r.consume();
                if (c == '>') {
                    t.force_quirks = true;
                    r.emit_doctype();
                    break;
                }
                t.has_doctype_name = true;
                if (c == 0)
                    append(t.comment, kReplacement);
                else
                    append(t.comment, to_lower(c));
                t.mode = Mode::doctype_name;
                break;
            case Mode::doctype_name:
                if (c == kEof) return r.eof_in_doctype();
                r.consume();
                if (is_space(c))
                    t.mode = Mode::after_doctype_name;
                else if (c == '>')
                    r.emit_doctype();
                else if (c == 0)
                    append(t.comment, kReplacement);
                else
                    append(t.comment, to_lower(c));
                break;
            case Mode::after_doctype_name:
                if (c == kEof) return r.eof_in_doctype();
                if (is_space(c)) {
                    r.consume();
                } else if (c == '>') {
                    r.consume();
                    r.emit_doctype();
                } else {
                    t.temp_size = 0;
                    t.mode = Mode::after_doctype_name_keyword;
                }
                break;
            case Mode::after_doctype_name_keyword:
                // The standard looks ahead at six letters, "PUBLIC" or "SYSTEM".
                if (c != kEof && (ascii_ci_prefix("public", t.temp, t.temp_size, c) ||
                                  ascii_ci_prefix("system", t.temp, t.temp_size, c))) {
                    r.consume();
                    t.temp[t.temp_size++] = static_cast<char>(c);
                    if (t.temp_size == 6)
                        t.mode = to_lower(t.temp[0]) == 'p' ? Mode::after_doctype_public_keyword
                                                            : Mode::after_doctype_system_keyword;
                } else {
                    // The letters read are ignored in the bogus DOCTYPE state too.
                    t.force_quirks = true;
                    t.mode = Mode::bogus_doctype;
                }
                break;
            case Mode::after_doctype_public_keyword:
            case Mode::before_doctype_public_id:
            case Mode::after_doctype_system_keyword:
            case Mode::before_doctype_system_id: {
                const bool system =
                    t.mode == Mode::after_doctype_system_keyword || t.mode == Mode::before_doctype_system_id;
                const bool keyword =
                    t.mode == Mode::after_doctype_public_keyword || t.mode == Mode::after_doctype_system_keyword;
                if (c == kEof) return r.eof_in_doctype();
                if (is_space(c)) {
                    r.consume();
                    if (keyword) t.mode = system ? Mode::before_doctype_system_id : Mode::before_doctype_public_id;
                } else if (c == '"' || c == '\'') {
                    r.consume();
                    if (system) {
                        t.has_system_id = true;
                        t.system_id.clear();
                        t.mode = c == '"' ? Mode::doctype_system_id_double : Mode::doctype_system_id_single;
                    } else {
                        t.has_public_id = true;
                        t.public_id.clear();
                        t.mode = c == '"' ? Mode::doctype_public_id_double : Mode::doctype_public_id_single;
                    }
                } else if (c == '>') {
                    r.consume();
                    t.force_quirks = true;
                    r.emit_doctype();
                } else {
                    t.force_quirks = true;
                    t.mode = Mode::bogus_doctype;
                }
                break;
            }
            case Mode::doctype_public_id_double:
            case Mode::doctype_public_id_single:
            case Mode::doctype_system_id_double:
            case Mode::doctype_system_id_single: {
                const bool system = t.mode == Mode::doctype_system_id_double || t.mode == Mode::doctype_system_id_single;
                const int quote =
                    t.mode == Mode::doctype_public_id_double || t.mode == Mode::doctype_system_id_double ? '"' : '\'';
                std::string& id = system ? t.system_id : t.public_id;
                if (c == kEof) return r.eof_in_doctype();
                r.consume();
                if (c == quote) {
                    t.mode = system ? Mode::after_doctype_system_id : Mode::after_doctype_public_id;
                } else if (c == '>') {
                    t.force_quirks = true;
                    r.emit_doctype();
                } else if (c == 0) {
                    append(id, kReplacement);
                } else {
                    append(id, static_cast<char>(c));
                }
                break;
            }
            case Mode::after_doctype_public_id:
            case Mode::between_doctype_public_and_system_ids:
                if (c == kEof) return r.eof_in_doctype();
                if (is_space(c)) {
                    r.consume();
                    t.mode = Mode::between_doctype_public_and_system_ids;
                } else if (c == '>') {
                    r.consume();
                    r.emit_doctype();
                } else if (c == '"' || c == '\'') {
                    r.consume();
                    t.has_system_id = true;
                    t.system_id.clear();
                    t.mode = c == '"' ? Mode::doctype_system_id_double : Mode::doctype_system_id_single;
                } else {
                    t.force_quirks = true;
                    t.mode = Mode::bogus_doctype;
                }
                break;
            case Mode::after_doctype_system_id:
                if (c == kEof) return r.eof_in_doctype();
                if (is_space(c)) {
                    r.consume();
                } else if (c == '>') {
                    r.consume();
                    r.emit_doctype();
                } else {
                    t.mode = Mode::bogus_doctype;  // and no quirks for this one
                }
                break;
            case Mode::bogus_doctype:
                if (c == kEof) {
                    r.emit_doctype();
                    return r.emit_eof();
                }
                r.consume();
                if (c == '>') r.emit_doctype();
                break;

            case Mode::cdata_section: {
                if (c == kEof) return r.emit_eof();
                const unsigned char* q = find_any_of(r.p, r.end, ']', ']', '\r', '\r');
                r.text(r.p, q);
                r.p = q;
                if (q == r.end) break;
                if (*q == ']') {
                    r.consume();
                    t.mode = Mode::cdata_section_bracket;
                } else {
                    r.crs_as_lfs();
                }
                break;
            }
            case Mode::cdata_section_bracket:
                if (c == ']') {
                    r.consume();
                    t.mode = Mode::cdata_section_end;
                } else {
                    r.emit("]");
                    t.mode = Mode::cdata_section;
                }
                break;
            case Mode::cdata_section_end:
                if (c == ']') {
                    r.consume();
                    r.emit("]");
                } else if (c == '>') {
                    r.consume();
                    r.flush();
                    t.mode = Mode::data;
                } else {
                    r.emit("]]");
                    t.mode = Mode::cdata_section;
                }
                break;

            case Mode::character_reference:
                t.temp[0] = '&';
                t.temp_size = 1;
                if (kShortcuts && is_alnum(c) && whole_named_reference(r)) {
                    t.mode = t.return_mode;
                } else if (is_alnum(c)) {
                    t.ref_low = 0;
                    t.ref_high = static_cast<std::uint16_t>(kNamedReferenceCount);
                    t.ref_match_size = 0;
                    t.mode = Mode::named_character_reference;
                } else if (kShortcuts && c == '#' && whole_numeric_reference(r)) {
                    t.mode = t.return_mode;
                } else if (c == '#') {
                    r.consume();
                    t.temp[t.temp_size++] = '#';
                    t.mode = Mode::numeric_character_reference;
                } else if (c == '&') {
                    // "&&": text but for the last '&', which begins a reference again.
                    const unsigned char* q = r.p + 1;
                    while (q < r.end && *q == '&') ++q;
                    if (in_attribute(t.return_mode)) {
                        append_value(t, r.view(q));
                    } else {
                        r.echo("&");
                        r.text(r.p, q - 1);
                    }
                    r.p = q;
                } else {
                    t.mode = t.return_mode;
                    if (in_attribute(t.return_mode))
                        append_value(t, '&');
                    else
                        r.echo("&");
                }
                break;
            case Mode::named_character_reference: {
                std::size_t low = t.ref_low, high = t.ref_high;
                const std::size_t size = t.temp_size - 1u;
                if (c != kEof && c != 0) narrow_named_references(low, high, size, static_cast<char>(c));
                if (c == kEof || c == 0 || low == high) {
                    named_reference_end(r, c);
                    break;
                }
                r.consume();
                t.temp[t.temp_size++] = static_cast<char>(c);
                t.ref_low = static_cast<std::uint16_t>(low);
                t.ref_high = static_cast<std::uint16_t>(high);
                if (named_references()[low].name.size() == size + 1) {
                    t.ref_match = static_cast<std::uint16_t>(low);
                    t.ref_match_size = static_cast<std::uint8_t>(size + 1);
                }
                break;
            }
            case Mode::ambiguous_ampersand:
                if (is_alnum(c)) {
                    if (in_attribute(t.return_mode))
                        append_value(t, static_cast<char>(c));
                    else
                        r.emit_current();
                    r.consume();
                } else {
                    t.mode = t.return_mode;  // a ';' here is a parse error only
                }
                break;
            case Mode::numeric_character_reference:
                t.code = 0;
                if (c == 'x' || c == 'X') {
                    r.consume();
                    t.temp[t.temp_size++] = static_cast<char>(c);
                    t.mode = Mode::hexadecimal_character_reference_start;
                } else {
                    t.mode = Mode::decimal_character_reference_start;
                }
                break;
            case Mode::hexadecimal_character_reference_start:
            case Mode::decimal_character_reference_start:
                if (t.mode == Mode::hexadecimal_character_reference_start ? hex_value(c) >= 0 : is_digit(c)) {
                    t.mode = t.mode == Mode::hexadecimal_character_reference_start ? Mode::hexadecimal_character_reference
                                                                                 : Mode::decimal_character_reference;
                } else {
                    // No digits: "&#" or "&#x" stays as it is.
                    t.mode = t.return_mode;
                    r.reference_text(r.temp());
                }
                break;
            case Mode::hexadecimal_character_reference:
            case Mode::decimal_character_reference: {
                const bool hex = t.mode == Mode::hexadecimal_character_reference;
                const int digit = hex ? hex_value(c) : is_digit(c) ? c - '0' : -1;
                if (digit >= 0) {
                    r.consume();
                    // Held just past the range, so that no value wraps round.
                    t.code = std::min<std::uint32_t>(t.code * (hex ? 16u : 10u) + static_cast<std::uint32_t>(digit),
                                                     0x110000);
                } else {
                    if (c == ';') r.consume();
                    numeric_reference_end(r);
                }
                break;
            }
        }
    }
}

#if TXTSIEVE_PLAIN_PATHS
// The build's own path.
void run_states(Run& r) { run<false>(r); }
#else
// Only tests and fuzzers ask for it: cold, so that its calls leave the
// inlining of the common path's helpers (emit, the reference ends) as it was.
[[gnu::cold, gnu::noinline]] void run_states(Run& r) { run<false>(r); }
#endif

void run_either(Run& r) {
    if (r.t.shortcuts)
        run<true>(r);
    else
        run_states(r);
}

}  // namespace

void tokenizer_reset(Tokenizer& t) {
    // What a page of long fields took goes back, so that memory stays that of
    // ordinary pages between them.
    constexpr std::size_t kKeep = 128u << 10;
    for (std::string* s : {&t.tag_name, &t.comment, &t.public_id, &t.system_id, &t.arena})
        if (s->capacity() > kKeep) std::string().swap(*s);
    if (t.spans.capacity() > 64) std::vector<Tokenizer::Span>().swap(t.spans);
    if (t.attributes.capacity() > 64) std::vector<Attribute>().swap(t.attributes);
    t.mode = t.return_mode = Mode::data;
    t.foreign = t.skip_lf = false;
    t.last_start_tag_size = 0;
    t.temp_size = 0;
    t.carry_size = 0;
    begin_tag(t, TokenKind::start_tag);
    t.comment.clear();
}

void tokenizer_feed(Tokenizer& t, std::string_view utf8, TokenCallback callback, void* user) {
    if (t.mode == Mode::done) return;
    const auto* const data = reinterpret_cast<const unsigned char*>(utf8.data());
    Run r{t, data, data, data + utf8.size(), callback, user, false, nullptr, nullptr, {}, {}};
    if (r.p == r.end) return;
    if (t.skip_lf) {
        t.skip_lf = false;
        if (*r.p == '\n') ++r.p;
    }
    if (t.carry_size > 0) {
        // The rest of a character the last feed ended inside.
        const std::size_t need = sequence_size(static_cast<unsigned char>(t.carry[0]));
        while (t.carry_size < need && r.p < r.end && (*r.p & 0xC0) == 0x80) t.carry[t.carry_size++] = static_cast<char>(*r.p++);
        if (t.carry_size < need && r.p == r.end) return;
        r.emit({t.carry, t.carry_size});
        t.carry_size = 0;
    }
    run_either(r);
    // A character the feed ends inside is handed on once it is whole.
    if (r.run_end == r.end && r.run_begin != r.run_end) {
        const std::string_view tail(reinterpret_cast<const char*>(r.run_begin),
                                    static_cast<std::size_t>(r.run_end - r.run_begin));
        const std::size_t k = partial_tail(tail);
        std::memcpy(t.carry, r.run_end - k, k);
        t.carry_size = static_cast<std::uint8_t>(k);
        r.run_end -= k;
    }
    r.flush();
}

void tokenizer_finish(Tokenizer& t, TokenCallback callback, void* user) {
    if (t.mode == Mode::done) return;
    Run r{t, nullptr, nullptr, nullptr, callback, user, true, nullptr, nullptr, {}, {}};
    if (t.carry_size > 0) {
        r.emit({t.carry, t.carry_size});  // cut short: handed on as it is
        t.carry_size = 0;
    }
    t.skip_lf = false;
    run_either(r);
}

void tokenizer_set_state(Tokenizer& t, State state) {
    switch (state) {
        case State::data: t.mode = Mode::data; break;
        case State::rcdata: t.mode = Mode::rcdata; break;
        case State::rawtext: t.mode = Mode::rawtext; break;
        case State::script_data: t.mode = Mode::script_data; break;
        case State::plaintext: t.mode = Mode::plaintext; break;
        case State::cdata_section: t.mode = Mode::cdata_section; break;
    }
}

void tokenizer_set_foreign(Tokenizer& t, bool foreign) { t.foreign = foreign; }

void tokenizer_set_last_start_tag(Tokenizer& t, std::string_view name) {
    keep_last_start_tag(t, name, 0);
}

}  // namespace txtsieve::html
