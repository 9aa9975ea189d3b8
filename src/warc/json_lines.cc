#include "warc/json_lines.h"

#include <array>
#include <bit>

#include "encoding/utf8_scan.h"

#if TXTSIEVE_HAVE_SSE2
#include <emmintrin.h>
#endif

namespace txtsieve::warc {

namespace {

// Bytes that stand for themselves inside a JSON string: printable ASCII but
// for the quote and the backslash.
constexpr std::array<bool, 256> kPlain = [] {
    std::array<bool, 256> t{};
    for (int c = 0x20; c < 0x7F; ++c) t[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
    return t;
}();
static_assert(kPlain['a'] && !kPlain['"'] && !kPlain['\\'] && !kPlain[0x1F] && !kPlain[0x7F] && !kPlain[0x80]);

constexpr char kHex[] = "0123456789abcdef";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Four hex digits reach only U+FFFF. The callers pass ASCII, C1 controls and the two separators,
// so no surrogate pair is needed.
void append_unicode_escape(std::string& out, std::uint32_t cp) {
    const char e[6] = {'\\', 'u', kHex[(cp >> 12) & 15], kHex[(cp >> 8) & 15], kHex[(cp >> 4) & 15], kHex[cp & 15]};
    out.append(e, 6);
}

// An ASCII byte that is not plain.
void append_ascii_escape(std::string& out, unsigned char c) {
    switch (c) {
        case '"': out += "\\\""; return;
        case '\\': out += "\\\\"; return;
        case '\b': out += "\\b"; return;
        case '\f': out += "\\f"; return;
        case '\n': out += "\\n"; return;
        case '\r': out += "\\r"; return;
        case '\t': out += "\\t"; return;
        default: append_unicode_escape(out, c); return;
    }
}

// A whole, well-formed sequence: as it is, or escaped where it is a control
// or a line separator that some JSON readers take for a line end.
void append_sequence(std::string& out, const JsonString& s) {
    const std::uint32_t cp = s.code_point;
    if ((cp >= 0x80 && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029) return append_unicode_escape(out, cp);
    out.append(s.held, s.held_len);
}

// A lead byte: how many continuation bytes follow and the first one's bounds.
bool begin_sequence(JsonString& s, unsigned char c) {
    s.lower = 0x80;
    s.upper = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) s.needed = 1, s.code_point = c & 0x1Fu;
    else if (c >= 0xE0 && c <= 0xEF) {
        s.needed = 2, s.code_point = c & 0x0Fu;
        if (c == 0xE0) s.lower = 0xA0;
        if (c == 0xED) s.upper = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        s.needed = 3, s.code_point = c & 0x07u;
        if (c == 0xF0) s.lower = 0x90;
        if (c == 0xF4) s.upper = 0x8F;
    } else {
        return false;
    }
    s.held[0] = static_cast<char>(c);
    s.held_len = 1;
    return true;
}

#if TXTSIEVE_HAVE_SSE2
// Bit i set where byte i of the sixteen at p is no plain ASCII byte; with
// `leads`, also where it is 0xC2 or 0xE2, the leads of the characters that
// may need an escape (C1 controls, U+2028, U+2029).
template <bool leads>
unsigned json_special_bits(const unsigned char* p) {
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Signed, bytes from 0x80 on are below 0x20 too: `leads` keeps them out.
    __m128i low = _mm_cmplt_epi8(b, _mm_set1_epi8(0x20));
    if constexpr (leads) low = _mm_and_si128(low, _mm_cmpgt_epi8(b, _mm_set1_epi8(-1)));
    __m128i bad = _mm_or_si128(_mm_or_si128(low, _mm_cmpeq_epi8(b, _mm_set1_epi8(0x7F))),
                               _mm_or_si128(_mm_cmpeq_epi8(b, _mm_set1_epi8('"')), _mm_cmpeq_epi8(b, _mm_set1_epi8('\\'))));
    if constexpr (leads)
        bad = _mm_or_si128(bad, _mm_or_si128(_mm_cmpeq_epi8(b, _mm_set1_epi8(static_cast<char>(0xC2))),
                                             _mm_cmpeq_epi8(b, _mm_set1_epi8(static_cast<char>(0xE2)))));
    return static_cast<unsigned>(_mm_movemask_epi8(bad));
}

// The first byte of p[0..n) json_special_bits flags, or n.
template <bool leads>
std::size_t find_json_special(const unsigned char* p, std::size_t n) {
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16)
        if (const unsigned bits = json_special_bits<leads>(p + i)) return i + static_cast<std::size_t>(std::countr_zero(bits));
    for (; i < n; ++i) {
        const unsigned char c = p[i];
        if (!kPlain[c] && (!leads || c < 0x80 || c == 0xC2 || c == 0xE2)) return i;
    }
    return n;
}

// The bytes of p[0..n), whole valid UTF-8 characters, that stand for
// themselves in JSON: all but the escaped ASCII, the C1 controls, U+2028 and
// U+2029.
std::size_t json_utf8_run(const unsigned char* p, std::size_t n) {
    std::size_t i = 0;
    while ((i += find_json_special<true>(p + i, n - i)) < n) {
        const unsigned char c = p[i];
        // Whole characters, as validated: the bytes after a lead are there.
        if (c == 0xC2 && p[i + 1] >= 0xA0) i += 2;
        else if (c == 0xE2 && !(p[i + 1] == 0x80 && (p[i + 2] == 0xA8 || p[i + 2] == 0xA9))) i += 3;
        else return i;
    }
    return n;
}
#endif

// One byte after a run: the start of a sequence, or an ASCII escape.
inline void json_byte(JsonString& s, std::string& out, unsigned char c) {
    if (c < 0x80) append_ascii_escape(out, c);
    else if (!begin_sequence(s, c)) out += kReplacement;
}

// The next byte of an open sequence: false when it stops the sequence
// short, and is to be looked at afresh.
inline bool json_continuation(JsonString& s, std::string& out, unsigned char c) {
    if (c < s.lower || c > s.upper) {
        s.needed = 0;
        out += kReplacement;
        return false;
    }
    s.lower = 0x80;
    s.upper = 0xBF;
    s.code_point = s.code_point << 6 | (c & 0x3Fu);
    s.held[s.held_len++] = static_cast<char>(c);
    if (--s.needed == 0) append_sequence(out, s);
    return true;
}

}  // namespace

void plain_append_json_piece(JsonString& s, std::string& out, std::string_view piece) {
    const auto* p = reinterpret_cast<const unsigned char*>(piece.data());
    const auto* const end = p + piece.size();
    while (p != end) {
        if (s.needed == 0) {
            const auto* run = p;
            while (p != end && kPlain[*p]) ++p;
            out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
            if (p == end) return;
            json_byte(s, out, *p++);
            continue;
        }
        // The sequence stops short: one replacement for it, and the byte is
        // looked at afresh.
        if (json_continuation(s, out, *p)) ++p;
    }
}

#if TXTSIEVE_HAVE_SSE2
// As the plain one, its runs found sixteen bytes a step: the bytes a run
// takes are those the plain one copies one by one (plain ASCII) or as whole
// sequences it leaves unescaped (valid UTF-8 but C1, U+2028, U+2029).
void sse2_append_json_piece(JsonString& s, std::string& out, std::string_view piece) {
    const auto* p = reinterpret_cast<const unsigned char*>(piece.data());
    const auto* const end = p + piece.size();
    // Up to here the bytes from a character's start on are known to be
    // whole, valid characters: validated 4 KiB at a time, and not again at
    // each escape within.
    const unsigned char* valid_to = p;
    while (p != end) {
        if (s.needed == 0) {
            const auto* run = p;
            for (;;) {
                p += find_json_special<false>(p, static_cast<std::size_t>(end - p));
                if (p == end || *p < 0x80) break;
                if (p >= valid_to) valid_to = p + valid_utf8_prefix(p, std::min<std::size_t>(static_cast<std::size_t>(end - p), 4096));
                const std::size_t n = json_utf8_run(p, static_cast<std::size_t>(valid_to - p));
                if (n == 0) break;
                p += n;
            }
            out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
            if (p == end) return;
            json_byte(s, out, *p++);
            continue;
        }
        if (json_continuation(s, out, *p)) ++p;
    }
}
#endif

void append_json_piece(JsonString& s, std::string& out, std::string_view piece) {
#if TXTSIEVE_USE_SSE2
    sse2_append_json_piece(s, out, piece);
#else
    plain_append_json_piece(s, out, piece);
#endif
}

void end_json_piece(JsonString& s, std::string& out) {
    if (s.needed != 0) out += kReplacement;
    s = JsonString{};
}

void append_json_string(std::string& out, std::string_view text) {
    JsonString s;
    out += '"';
    append_json_piece(s, out, text);
    end_json_piece(s, out);
    out += '"';
}

void begin_json_record(std::string& out, const JsonRecordHead& head) {
    out += "{\"uri\":";
    append_json_string(out, head.uri);
    out += ",\"date\":";
    append_json_string(out, head.date);
    out += ",\"record_id\":";
    append_json_string(out, head.record_id);
    out += ",\"status\":";
    // Any negative status gives null, so the cast below never sees one.
    if (head.status < 0) {
        out += "null";
    } else {
        // By hand: std::to_string would leave a symbol of the standard library
        // in the shared library's exports.
        char digits[12];
        std::size_t n = 0;
        // Digits are stored lowest first and read back in reverse; `n == 0` forces one round so
        // that 0 gives "0".
        for (unsigned v = static_cast<unsigned>(head.status); n == 0 || v != 0; v /= 10) digits[n++] = static_cast<char>('0' + v % 10);
        while (n > 0) out += digits[--n];
    }
    out += ",\"encoding\":";
    append_json_string(out, head.encoding);
    out += ",\"text\":\"";
}

void begin_json_links(JsonString& text, std::string& out) {
    end_json_piece(text, out);
    out += "\",\"links\":[";
}

void append_json_links(JsonLinks& links, std::string& out, std::string_view piece) {
    while (!piece.empty()) {
        // A string is opened only when there is a byte to read, so "a\n" gives one string and no
        // empty one after it, while "a\n\n" gives "a" and "".
        if (!links.in_string) {
            if (!links.first) out += ',';
            links.first = false;
            out += '"';
            links.in_string = true;
        }
        const std::size_t lf = piece.find('\n');
        append_json_piece(links.line, out, piece.substr(0, lf));
        // `in_string` stays set, so the next piece goes on with the same string.
        if (lf == std::string_view::npos) return;
        end_json_piece(links.line, out);
        out += '"';
        links.in_string = false;
        piece.remove_prefix(lf + 1);
    }
}

void end_json_links(JsonLinks& links, std::string& out, std::string_view truncated, bool main_whole) {
    if (links.in_string) {
        end_json_piece(links.line, out);
        out += '"';
    }
    links = JsonLinks{};
    out += ']';
    if (main_whole) out += ",\"main\":false";
    if (!truncated.empty()) {
        out += ",\"truncated\":";
        append_json_string(out, truncated);
    }
    out += "}\n";
}

void end_json_record(JsonString& text, std::string& out, std::string_view link_lines) {
    begin_json_links(text, out);
    JsonLinks links;
    append_json_links(links, out, link_lines);
    end_json_links(links, out);
}

}  // namespace txtsieve::warc
