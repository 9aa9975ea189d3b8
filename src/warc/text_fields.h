#pragma once

// Small helpers for the text of WARC and HTTP header lines: ASCII only,
// independent of the C locale.

#include <cstddef>
#include <string_view>

namespace txtsieve::warc {

constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 0x20) : c; }

/// Whether `a` and `b` are the same in ASCII, letters in either case.
constexpr bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

constexpr bool starts_with_ignoring_case(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && equals_ignoring_case(s.substr(0, prefix.size()), prefix);
}

/// `s` without the spaces and tabs at either end.
constexpr std::string_view trim_blanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

/// Takes the first line off `s` and gives it without its LF or CR LF.
constexpr std::string_view next_line(std::string_view& s) {
    const std::size_t lf = s.find('\n');
    std::string_view line = s.substr(0, lf);
    s = lf == std::string_view::npos ? std::string_view() : s.substr(lf + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

/// 0-15 for a hex digit, -1 for any other byte.
constexpr int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

static_assert(equals_ignoring_case("Content-Length", "content-LENGTH"));
static_assert(trim_blanks(" \tx y\t ") == "x y");
static_assert(hex_value('F') == 15 && hex_value('g') == -1);

}  // namespace txtsieve::warc
