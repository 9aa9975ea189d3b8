#include "html/link_url.h"

#include <uriparser/Uri.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#if TXTSIEVE_HAVE_SSE2
#include <emmintrin.h>
#endif

namespace txtsieve::html {
namespace {

// A parsed URI that frees itself.
struct ParsedUri {
    UriUriA uri{};
    bool ok = false;
    explicit ParsedUri(std::string_view text) {
        ok = uriParseSingleUriExA(&uri, text.data(), text.data() + text.size(), nullptr) == URI_SUCCESS;
    }
    ~ParsedUri() { uriFreeUriMembersA(&uri); }
    ParsedUri(const ParsedUri&) = delete;
    ParsedUri& operator=(const ParsedUri&) = delete;
    bool absolute() const { return ok && uri.scheme.first != nullptr; }
};

constexpr bool is_c0_or_space(char c) { return static_cast<unsigned char>(c) <= 0x20; }
constexpr bool is_tab_or_line_end(char c) { return c == '\t' || c == '\n' || c == '\r'; }

#if TXTSIEVE_HAVE_SSE2
// Bit i set where byte i of the sixteen at p is a tab, CR or LF.
unsigned tab_or_line_end_bits(const char* p) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i tab = _mm_cmpeq_epi8(chunk, _mm_set1_epi8('\t'));
    const __m128i line_end = _mm_or_si128(_mm_cmpeq_epi8(chunk, _mm_set1_epi8('\n')), _mm_cmpeq_epi8(chunk, _mm_set1_epi8('\r')));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(tab, line_end)));
}
#endif

inline std::size_t plain_tab_scan(std::string_view value) {
    std::size_t at = 0;
    while (at < value.size() && !is_tab_or_line_end(value[at])) ++at;
    return at;
}

inline bool plain_low_scan(std::string_view value) {
    for (const char c : value)
        if (is_c0_or_space(c)) return true;
    return false;
}

#if TXTSIEVE_HAVE_SSE2
// Sixteen bytes at a time, the last ones in the sixteen that end the value,
// since URLs are long and such bytes rare in them.
inline std::size_t sse2_tab_scan(std::string_view value) {
    std::size_t at = 0;
    if (value.size() >= 16) {
        for (; at + 16 <= value.size(); at += 16)
            if (const unsigned bits = tab_or_line_end_bits(value.data() + at)) return at + static_cast<std::size_t>(std::countr_zero(bits));
        if (at == value.size()) return at;
        // The bytes before `at`, looked at already, shifted out.
        const unsigned bits = tab_or_line_end_bits(value.data() + value.size() - 16) >> (16 - (value.size() - at));
        return bits != 0 ? at + static_cast<std::size_t>(std::countr_zero(bits)) : value.size();
    }
    return plain_tab_scan(value);
}

// Sixteen bytes at a time, the last sixteen ending the value, overlapping
// the ones before: almost no value holds such a byte.
inline bool sse2_low_scan(std::string_view value) {
    const char* const p = value.data();
    const std::size_t n = value.size();
    if (n < 16) return plain_low_scan(value);
    const __m128i space = _mm_set1_epi8(0x20);
    for (std::size_t at = 0;; at += 16) {
        const char* const q = n - at >= 16 ? p + at : p + n - 16;
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(chunk, space), chunk)) != 0) return true;
        if (n - at <= 16) return false;
    }
}
#endif

// The first tab, CR or LF, or value.size().
inline std::size_t find_tab_or_line_end(std::string_view value) {
#if TXTSIEVE_USE_SSE2
    return sse2_tab_scan(value);
#else
    return plain_tab_scan(value);
#endif
}

// True where the value holds a C0 control or a space anywhere, which is
// where there may be anything to remove.
inline bool has_c0_or_space(std::string_view value) {
#if TXTSIEVE_USE_SSE2
    return sse2_low_scan(value);
#else
    return plain_low_scan(value);
#endif
}

}  // namespace

// The ones the header names, for the tests; trim_url takes those above inline.
std::size_t plain_find_tab_or_line_end(std::string_view value) { return plain_tab_scan(value); }
bool plain_has_c0_or_space(std::string_view value) { return plain_low_scan(value); }
#if TXTSIEVE_HAVE_SSE2
std::size_t sse2_find_tab_or_line_end(std::string_view value) { return sse2_tab_scan(value); }
bool sse2_has_c0_or_space(std::string_view value) { return sse2_low_scan(value); }
#endif

std::string_view trim_url(std::string_view value, std::string& scratch) {
    if (!has_c0_or_space(value)) return value;  // the usual case: nothing to remove
    while (!value.empty() && is_c0_or_space(value.front())) value.remove_prefix(1);
    while (!value.empty() && is_c0_or_space(value.back())) value.remove_suffix(1);
    std::size_t at = find_tab_or_line_end(value);
    if (at == value.size()) return value;  // the usual case: nothing to copy
    scratch.assign(value.substr(0, at));
    for (; at < value.size(); ++at)
        if (!is_tab_or_line_end(value[at])) scratch += value[at];
    return scratch;
}

std::string trim_url(std::string_view value) {
    std::string scratch;
    return std::string(trim_url(value, scratch));
}

bool is_absolute_url(std::string_view url) { return !url.empty() && ParsedUri(url).absolute(); }

// The base's text and its parse, which points into the text: kept
// together on the heap, so that neither moves while the other is in use.
struct UrlBase::Parsed {
    std::string text;
    UriUriA uri{};
    // For resolve_simple: the base's scheme and authority, path and query
    // as views of `text`; `simple` when the base is one it can take.
    bool simple = false;
    std::string_view origin, path, query;  // "http://host:80", "/a/b", "?q" or ""
    std::string_view folder;               // the path up to its last '/', "/" for none
    std::string scratch;                   // the merged path, from link to link
    ~Parsed() { uriFreeUriMembersA(&uri); }
};

namespace {

// Bytes a URI holds as they are, outside '%' escapes: unreserved,
// sub-delims, ':', '@', '/', '?'. Any other byte (and a second '#') goes to
// the general parser, which rejects it or knows what to do.
constexpr std::array<bool, 256> kUriByte = [] {
    std::array<bool, 256> t{};
    for (int c = 'a'; c <= 'z'; ++c) t[static_cast<std::size_t>(c)] = true;
    for (int c = 'A'; c <= 'Z'; ++c) t[static_cast<std::size_t>(c)] = true;
    for (int c = '0'; c <= '9'; ++c) t[static_cast<std::size_t>(c)] = true;
    for (char c : std::string_view("-._~!$&'()*+,;=:@/?")) t[static_cast<unsigned char>(c)] = true;
    return t;
}();
static_assert(kUriByte['~'] && kUriByte['?'] && !kUriByte['#'] && !kUriByte['%'] && !kUriByte[' '] && !kUriByte[0x80]);

constexpr bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Whether every byte is a URI byte, a well-formed '%' escape, or the one '#'.
bool simple_bytes(std::string_view s) {
    bool hash = false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (kUriByte[static_cast<unsigned char>(c)]) continue;
        if (c == '%' && i + 2 < s.size() && is_hex(s[i + 1]) && is_hex(s[i + 2])) {
            i += 2;
            continue;
        }
        if (c == '#' && !hash) {
            hash = true;
            continue;
        }
        return false;
    }
    return true;
}

// A host of letters, digits, '.' and '-', and a port of digits after ':'.
bool simple_authority(std::string_view a) {
    const std::size_t colon = a.find(':');
    const std::string_view host = a.substr(0, colon);
    if (host.empty()) return false;
    for (char c : host)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-')) return false;
    if (colon == std::string_view::npos) return true;
    const std::string_view port = a.substr(colon + 1);
    if (port.empty()) return false;
    for (char c : port)
        if (c < '0' || c > '9') return false;
    return true;
}

// Whether a path holds a "." or ".." segment.
bool has_dot_segment(std::string_view path) {
    std::size_t begin = 0;  // of the segment
    for (std::size_t at = 0; at <= path.size(); ++at) {
        if (at < path.size() && path[at] != '/') continue;
        const std::size_t n = at - begin;
        if ((n == 1 || n == 2) && path[begin] == '.' && path[at - 1] == '.') return true;
        begin = at + 1;
    }
    return false;
}

bool starts_with_http(std::string_view s, std::size_t& after) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 0x20) : c; };
    std::size_t i = 0;
    for (char c : std::string_view("http")) {
        if (i >= s.size() || lower(s[i]) != c) return false;
        ++i;
    }
    if (i < s.size() && lower(s[i]) == 's') ++i;
    if (s.substr(i, 3) != "://") return false;
    after = i + 3;
    return true;
}

// The first '?' or '#' from `at` on, or s.size(): a byte loop, since
// find_first_of calls memchr for each byte.
std::size_t find_query(std::string_view s, std::size_t at) {
    while (at < s.size() && s[at] != '?' && s[at] != '#') ++at;
    return at;
}

// Splits "//authority/path?query#fragment" (at = where the authority
// begins) into the authority's end, the path's end and the query's end.
void split_after(std::string_view s, std::size_t at, std::size_t& authority_end, std::size_t& path_end, std::size_t& query_end) {
    authority_end = at;
    while (authority_end < s.size() && s[authority_end] != '/' && s[authority_end] != '?' && s[authority_end] != '#') ++authority_end;
    path_end = find_query(s, authority_end);
    query_end = std::min(s.find('#', path_end), s.size());
}

// What each byte is to scan_reference: most are plain URI bytes.
enum class Class : std::uint8_t { plain, slash, colon, question, hash, escape, bad };
constexpr std::array<Class, 256> kReferenceClass = [] {
    std::array<Class, 256> t{};
    for (std::size_t c = 0; c < 256; ++c) t[c] = kUriByte[c] ? Class::plain : Class::bad;
    t['/'] = Class::slash;
    t[':'] = Class::colon;
    t['?'] = Class::question;
    t['#'] = Class::hash;
    t['%'] = Class::escape;
    return t;
}();
static_assert(kReferenceClass['.'] == Class::plain && kReferenceClass[' '] == Class::bad && kReferenceClass[0xFF] == Class::bad);

#if TXTSIEVE_HAVE_SSE2
// Bit i set where byte i of the sixteen at p is no plain byte of
// kReferenceClass: outside '!'..'~', or one of "#%/:<>?"[\\]^`{|}.
unsigned reference_special_bits(const char* p) {
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const auto in = [&b](char lo, char hi) {
        return _mm_cmpeq_epi8(_mm_min_epu8(_mm_max_epu8(b, _mm_set1_epi8(lo)), _mm_set1_epi8(hi)), b);
    };
    const auto is = [&b](char c) { return _mm_cmpeq_epi8(b, _mm_set1_epi8(c)); };
    // Signed, the bytes from 0x80 on are below '!' too.
    __m128i special = _mm_or_si128(_mm_cmplt_epi8(b, _mm_set1_epi8('!')), _mm_cmpgt_epi8(b, _mm_set1_epi8('~')));
    special = _mm_or_si128(special, _mm_or_si128(in('"', '#'), in('[', '^')));
    special = _mm_or_si128(special, _mm_or_si128(in('{', '}'), _mm_or_si128(is('%'), is('/'))));
    special = _mm_or_si128(special, _mm_or_si128(_mm_or_si128(is(':'), is('<')), _mm_or_si128(is('>'), is('?'))));
    special = _mm_or_si128(special, is('`'));
    return static_cast<unsigned>(_mm_movemask_epi8(special));
}
#endif

}  // namespace

std::size_t plain_skip_uri_bytes(std::string_view r, std::size_t at) {
    while (at < r.size() && kReferenceClass[static_cast<unsigned char>(r[at])] == Class::plain) ++at;
    return at;
}

#if TXTSIEVE_HAVE_SSE2
std::size_t sse2_skip_uri_bytes(std::string_view r, std::size_t at) {
    for (; at + 16 <= r.size(); at += 16)
        if (const unsigned bits = reference_special_bits(r.data() + at)) return at + static_cast<std::size_t>(std::countr_zero(bits));
    return plain_skip_uri_bytes(r, at);
}
#endif

namespace {

inline std::size_t skip_uri_bytes(std::string_view r, std::size_t at) {
#if TXTSIEVE_USE_SSE2
    return sse2_skip_uri_bytes(r, at);
#else
    return plain_skip_uri_bytes(r, at);
#endif
}

// What one look at a reference's bytes tells.
struct ReferenceScan {
    std::size_t query_at = 0;  // its first '?' or '#', or its size
    std::size_t path_at = 0;   // where its path's first segment other than "." and ".." begins
    std::size_t ups = 0;       // the ".." segments before it
    bool scheme_like = false;  // a ':' in the first segment
    bool dots_after = false;   // a "." or ".." segment after path_at
};

// False when a byte is no URI byte or escape, or a second '#' comes.
bool scan_reference(std::string_view r, ReferenceScan& scan) {
    scan = ReferenceScan{};
    scan.query_at = r.size();
    bool in_path = true, leading = true, slash = false, hash = false;
    std::size_t segment = 0;
    const auto end_segment = [&](std::size_t end) {
        const std::size_t n = end - segment;
        const bool dots = (n == 1 || n == 2) && r[segment] == '.' && r[end - 1] == '.';
        if (!dots && leading) {
            leading = false;
            scan.path_at = segment;
        } else if (dots && leading) {
            scan.ups += n == 2;
        } else if (dots) {
            scan.dots_after = true;
        }
    };
    for (std::size_t i = 0;; ++i) {
        // The plain bytes in bulk: a switch on each costs an indirect jump.
        i = skip_uri_bytes(r, i);
        if (i == r.size()) break;
        const char c = r[i];
        switch (kReferenceClass[static_cast<unsigned char>(c)]) {
            case Class::plain: continue;
            case Class::colon:
                if (in_path && !slash) scan.scheme_like = true;
                continue;
            case Class::escape:
                if (i + 2 < r.size() && is_hex(r[i + 1]) && is_hex(r[i + 2])) {
                    i += 2;
                    continue;
                }
                return false;
            case Class::hash:
                if (hash) return false;
                hash = true;
                break;
            case Class::slash:
            case Class::question: break;
            case Class::bad: return false;
        }
        // '/', '?' or '#': a segment ends, in the path.
        if (!in_path) continue;
        end_segment(i);
        segment = i + 1;
        slash = true;
        if (c != '/') {
            in_path = false;
            scan.query_at = i;
        }
    }
    if (in_path) end_segment(r.size());
    if (leading) scan.path_at = scan.query_at;
    return true;
}

// The last segment of out[from..] and the '/' before it go.
void drop_last_segment(std::string& out, std::size_t from) {
    const std::size_t slash = out.rfind('/');
    out.resize(slash == std::string::npos || slash < from ? from : slash);
}

// RFC 3986's remove_dot_segments of `in`, appended to `out`.
void remove_dot_segments(std::string_view in, std::string& out) {
    const std::size_t from = out.size();
    while (!in.empty()) {
        if (in.starts_with("../")) {
            in.remove_prefix(3);
        } else if (in.starts_with("./") || in.starts_with("/./")) {
            in.remove_prefix(2);
        } else if (in == "/.") {
            in = "/";
        } else if (in.starts_with("/../")) {
            in.remove_prefix(3);
            drop_last_segment(out, from);
        } else if (in == "/..") {
            in = "/";
            drop_last_segment(out, from);
        } else if (in == "." || in == "..") {
            in = {};
        } else {
            std::size_t end = 1;
            while (end < in.size() && in[end] != '/') ++end;
            out.append(in.substr(0, end));
            in.remove_prefix(end);
        }
    }
}

}  // namespace

bool resolve_simple(const UrlBase& base, std::string_view reference, std::string& out) {
    ReferenceScan scan;
    if (!base.parsed || !base.parsed->simple || reference.empty() || !scan_reference(reference, scan)) return false;
    UrlBase::Parsed& b = *base.parsed;
    const std::string_view ref_path = reference.substr(0, scan.query_at), rest = reference.substr(scan.query_at);
    std::size_t after = 0;
    if (starts_with_http(reference, after) || reference.starts_with("//")) {
        // Already absolute, or of the base's scheme: taken as it is when
        // nothing in it would change.
        if (after == 0) after = 2;
        std::size_t authority_end, path_end, query_end;
        split_after(reference, after, authority_end, path_end, query_end);
        if (!simple_authority(reference.substr(after, authority_end - after)) ||
            has_dot_segment(reference.substr(authority_end, path_end - authority_end)))
            return false;
        out.clear();
        if (after == 2) out.append(b.origin.substr(0, b.origin.find(':') + 1));
        out.append(reference);
        return true;
    }
    // A first segment with ':' may be a scheme: the general parser decides.
    if (scan.scheme_like) return false;
    out.assign(b.origin);
    if (ref_path.empty()) {
        out.append(b.path);
        if (rest.front() == '#') out.append(b.query);
    } else if (ref_path.front() == '/') {
        // Its first segment is empty: any dot segment comes after it.
        if (scan.dots_after) remove_dot_segments(ref_path, out);
        else out.append(ref_path);
    } else if (!scan.dots_after) {
        // The usual "../../x/y.html": the base's folder less a segment for
        // each "..", never above the root, then the rest as it is, which is
        // what removing the dot segments of the two merged gives.
        std::size_t cut = b.folder.size();
        for (std::size_t up = scan.ups; up > 0 && cut > 1; --up) cut = b.folder.rfind('/', cut - 2) + 1;
        out.append(b.folder.substr(0, cut));
        out.append(reference.substr(scan.path_at, scan.query_at - scan.path_at));
    } else {
        // Merged with the base's folder, the dot segments removed.
        b.scratch.assign(b.folder);
        b.scratch.append(ref_path);
        remove_dot_segments(b.scratch, out);
    }
    out.append(rest);
    return true;
}

namespace {

void take_simple_base(UrlBase::Parsed& b) {
    const std::string_view text = b.text;
    std::size_t after = 0, authority_end, path_end, query_end;
    if (!simple_bytes(text) || !starts_with_http(text, after)) return;
    split_after(text, after, authority_end, path_end, query_end);
    if (!simple_authority(text.substr(after, authority_end - after))) return;
    b.origin = text.substr(0, authority_end);
    b.path = text.substr(authority_end, path_end - authority_end);
    b.query = text.substr(path_end, query_end - path_end);
    b.folder = b.path.empty() ? std::string_view("/") : b.path.substr(0, b.path.rfind('/') + 1);
    b.simple = !has_dot_segment(b.path);
}

}  // namespace

void UrlBase::Free::operator()(Parsed* p) const { delete p; }

bool set_url_base(UrlBase& base, std::string_view url) {
    base.parsed.reset();
    if (url.empty()) return false;  // the parser reads a range, but an empty one has no pointer to give it
    std::unique_ptr<UrlBase::Parsed, UrlBase::Free> parsed(new UrlBase::Parsed);
    parsed->text.assign(url);
    const char* const first = parsed->text.data();
    if (uriParseSingleUriExA(&parsed->uri, first, first + parsed->text.size(), nullptr) != URI_SUCCESS ||
        parsed->uri.scheme.first == nullptr)
        return false;
    take_simple_base(*parsed);
    base.parsed = std::move(parsed);
    return true;
}

std::string_view url_base_text(const UrlBase& base) { return base.parsed ? std::string_view(base.parsed->text) : std::string_view(); }

bool resolve_url(const UrlBase& base, std::string_view reference, std::string& out) {
#if !TXTSIEVE_PLAIN_PATHS
    if (resolve_simple(base, reference, out)) return true;
#endif
    return plain_resolve_url(base, reference, out);
}

bool plain_resolve_url(const UrlBase& base, std::string_view reference, std::string& out) {
    if (!base.parsed) return false;
    const char* const empty = "";
    ParsedUri ref_uri(reference.empty() ? std::string_view(empty, 0) : reference);
    if (!ref_uri.ok) return false;
    UriUriA resolved{};
    bool ok = uriAddBaseUriExA(&resolved, &ref_uri.uri, &base.parsed->uri, URI_RESOLVE_STRICTLY) == URI_SUCCESS;
    int chars = 0;
    if (ok) ok = uriToStringCharsRequiredA(&resolved, &chars) == URI_SUCCESS;
    if (ok) {
        // Into `out` itself, whose room is kept from link to link.
        const std::size_t kept = out.size();
        out.resize(kept + static_cast<std::size_t>(chars) + 1);
        ok = uriToStringA(out.data() + kept, &resolved, chars + 1, nullptr) == URI_SUCCESS;
        if (ok) {
            out.erase(0, kept);
            out.resize(static_cast<std::size_t>(chars));
        } else {
            out.resize(kept);
        }
    }
    uriFreeUriMembersA(&resolved);
    return ok;
}

bool resolve_url(std::string_view base, std::string_view reference, std::string& out) {
    UrlBase parsed;
    return set_url_base(parsed, base) && resolve_url(parsed, reference, out);
}

}  // namespace txtsieve::html
