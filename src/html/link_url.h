#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "common/fast_paths.h"

namespace txtsieve::html {

/// An href value as a URL parser reads it: C0 controls and spaces at either
/// end removed, and every tab, CR and LF within.
std::string trim_url(std::string_view value);
/// The same, without copying when nothing inside is removed: a view of
/// `value`, or of `scratch` when it had to be rebuilt there.
std::string_view trim_url(std::string_view value, std::string& scratch);

/// trim_url's scans of a value: the index of its first tab, CR or LF, or
/// value.size(); and whether it holds a C0 control or a space anywhere. The
/// SSE2 ones are held to the plain ones in the tests and the fuzzers.
std::size_t plain_find_tab_or_line_end(std::string_view value);
bool plain_has_c0_or_space(std::string_view value);
#if TXTSIEVE_HAVE_SSE2
std::size_t sse2_find_tab_or_line_end(std::string_view value);
bool sse2_has_c0_or_space(std::string_view value);
#endif

/// resolve_simple's scan of a reference: the index of the first byte from
/// `at` on that is no URI byte, or is one of '/', ':', '?', '#', '%'; or
/// r.size(). The SSE2 one is held to the plain one in the tests.
std::size_t plain_skip_uri_bytes(std::string_view r, std::size_t at);
#if TXTSIEVE_HAVE_SSE2
std::size_t sse2_skip_uri_bytes(std::string_view r, std::size_t at);
#endif

/// True when `url` parses as an absolute URL (a scheme and what follows).
bool is_absolute_url(std::string_view url);

/// `reference` resolved against the absolute `base` by RFC 3986, into `out`;
/// false, with `out` untouched, when either does not parse or `base` is not
/// absolute.
bool resolve_url(std::string_view base, std::string_view reference, std::string& out);

/// An absolute base URL parsed once, for the many links of a page resolved
/// against it: each link then costs the parse of its own text alone.
struct UrlBase {
    struct Parsed;
    struct Free {
        void operator()(Parsed* p) const;  // where Parsed is known, so that any owner may be destroyed anywhere
    };
    std::unique_ptr<Parsed, Free> parsed;  // null: no base
};

/// Makes `url` the base; false, with no base left, unless it is absolute.
bool set_url_base(UrlBase& base, std::string_view url);
inline void clear_url_base(UrlBase& base) { base.parsed.reset(); }
inline bool has_url_base(const UrlBase& base) { return base.parsed != nullptr; }
/// The base's text, empty when there is none.
std::string_view url_base_text(const UrlBase& base);

/// As resolve_url above, against a base set before; false without one.
/// The usual references against an http(s) base are resolved by
/// resolve_simple, the rest by the general parser (plain_resolve_url);
/// TXTSIEVE_PLAIN takes the general parser alone.
bool resolve_url(const UrlBase& base, std::string_view reference, std::string& out);

/// The general parser's resolution alone.
bool plain_resolve_url(const UrlBase& base, std::string_view reference, std::string& out);

/// Our own resolution of the usual references (path-relative, "./", "../",
/// absolute-path, query or fragment only, scheme-relative, absolute http(s))
/// against an http(s) base of plain bytes: true with `out` what the general
/// parser gives, false, with `out` untouched, for one it leaves to it.
bool resolve_simple(const UrlBase& base, std::string_view reference, std::string& out);

}  // namespace txtsieve::html
