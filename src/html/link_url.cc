#include "html/link_url.h"

#include <uriparser/Uri.h>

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
    ~Parsed() { uriFreeUriMembersA(&uri); }
};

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
    base.parsed = std::move(parsed);
    return true;
}

std::string_view url_base_text(const UrlBase& base) { return base.parsed ? std::string_view(base.parsed->text) : std::string_view(); }

bool resolve_url(const UrlBase& base, std::string_view reference, std::string& out) {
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
