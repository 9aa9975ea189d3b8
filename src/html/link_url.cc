#include "html/link_url.h"

#include <uriparser/Uri.h>

#include <bit>

#if defined(__SSE2__)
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

#if defined(__SSE2__)
// Bit i set where byte i of the sixteen at p is a tab, CR or LF.
unsigned tab_or_line_end_bits(const char* p) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i tab = _mm_cmpeq_epi8(chunk, _mm_set1_epi8('\t'));
    const __m128i line_end = _mm_or_si128(_mm_cmpeq_epi8(chunk, _mm_set1_epi8('\n')), _mm_cmpeq_epi8(chunk, _mm_set1_epi8('\r')));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(tab, line_end)));
}
#endif

// The first tab, CR or LF, or value.size(): sixteen bytes at a time, the
// last ones in the sixteen that end the value, since URLs are long and such
// bytes rare in them.
std::size_t find_tab_or_line_end(std::string_view value) {
    std::size_t at = 0;
#if defined(__SSE2__)
    if (value.size() >= 16) {
        for (; at + 16 <= value.size(); at += 16)
            if (const unsigned bits = tab_or_line_end_bits(value.data() + at)) return at + static_cast<std::size_t>(std::countr_zero(bits));
        if (at == value.size()) return at;
        // The bytes before `at`, looked at already, shifted out.
        const unsigned bits = tab_or_line_end_bits(value.data() + value.size() - 16) >> (16 - (value.size() - at));
        return bits != 0 ? at + static_cast<std::size_t>(std::countr_zero(bits)) : value.size();
    }
#endif
    while (at < value.size() && !is_tab_or_line_end(value[at])) ++at;
    return at;
}

}  // namespace

std::string_view trim_url(std::string_view value, std::string& scratch) {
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

bool resolve_url(std::string_view base, std::string_view reference, std::string& out) {
    // The parser reads a range, but an empty one has no pointer to give it.
    if (base.empty()) return false;
    const char* const empty = "";
    ParsedUri base_uri(base);
    ParsedUri ref_uri(reference.empty() ? std::string_view(empty, 0) : reference);
    if (!base_uri.absolute() || !ref_uri.ok) return false;
    UriUriA resolved{};
    bool ok = uriAddBaseUriExA(&resolved, &ref_uri.uri, &base_uri.uri, URI_RESOLVE_STRICTLY) == URI_SUCCESS;
    int chars = 0;
    if (ok) ok = uriToStringCharsRequiredA(&resolved, &chars) == URI_SUCCESS;
    if (ok) {
        std::string text(static_cast<std::size_t>(chars) + 1, '\0');
        ok = uriToStringA(text.data(), &resolved, chars + 1, nullptr) == URI_SUCCESS;
        if (ok) {
            text.resize(static_cast<std::size_t>(chars));
            out = std::move(text);
        }
    }
    uriFreeUriMembersA(&resolved);
    return ok;
}

}  // namespace txtsieve::html
