#pragma once

#include <string>
#include <string_view>

namespace txtsieve::html {

/// An href value as a URL parser reads it: C0 controls and spaces at either
/// end removed, and every tab, CR and LF within.
std::string trim_url(std::string_view value);
/// The same, without copying when nothing inside is removed: a view of
/// `value`, or of `scratch` when it had to be rebuilt there.
std::string_view trim_url(std::string_view value, std::string& scratch);

/// True when `url` parses as an absolute URL (a scheme and what follows).
bool is_absolute_url(std::string_view url);

/// `reference` resolved against the absolute `base` by RFC 3986, into `out`;
/// false, with `out` untouched, when either does not parse or `base` is not
/// absolute.
bool resolve_url(std::string_view base, std::string_view reference, std::string& out);

}  // namespace txtsieve::html
