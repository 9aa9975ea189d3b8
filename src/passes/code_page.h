#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace txtsieve {

/// Result codes of DosQueryCp.
inline constexpr std::uint32_t kCpOk = 0;
inline constexpr std::uint32_t kCpListTooSmall = 473;
inline constexpr std::uint32_t kCpUnknown = 472;

/// The number a code-set name such as "CP850", "ibm-437" or "852" gives: one
/// leading "CP", "IBM-", "IBM_" or "IBM" in any letter case, then decimal
/// digits of a number that fits in 32 bits (0 included). None for anything else.
std::optional<std::uint32_t> parse_code_set(std::string_view set);

/// The locale the code page is told by: the first non-empty of LC_ALL,
/// LC_CTYPE and LANG; empty when none is set.
std::string_view locale_from_environment();

/// The code set of a locale name such as "de_DE.CP850@euro": the text after
/// its first '.', up to an '@'; empty when it has no '.'.
std::string_view code_set_of_locale(std::string_view locale);

/// The code-page query of the console systems this tool comes from, built
/// over the POSIX locale: the code set of the first non-empty of LC_ALL,
/// LC_CTYPE and LANG (the text after the first '.', up to an '@'), with one
/// leading "CP", "IBM-", "IBM_" or "IBM" ignored in any letter case, names the
/// code page when the rest is a decimal number. Stores it as the first entry
/// of `list` (room for `list_bytes` bytes) and its size in `*bytes_written`.
/// Gives kCpOk, or an error code when there is no such number or no room.
std::uint32_t DosQueryCp(std::uint32_t list_bytes, std::uint32_t* list, std::uint32_t* bytes_written);

/// The code page the process runs under; 437 when it cannot be told.
std::uint32_t query_code_page();

}  // namespace txtsieve
