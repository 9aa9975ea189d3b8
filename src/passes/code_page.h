#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// The code page a locale names, told from its name alone: the front ends
// read the environment and hand the values in.

namespace txtsieve {

/// The number a code-set name such as "CP850", "ibm-437" or "852" gives: one
/// leading "CP", "IBM-", "IBM_" or "IBM" in any letter case, then decimal
/// digits of a number that fits in 32 bits (0 included). None for anything else.
std::optional<std::uint32_t> parse_code_set(std::string_view set);

/// The code set of a locale name such as "de_DE.CP850@euro": the text after
/// its first '.', up to an '@'; empty when it has no '.'.
std::string_view code_set_of_locale(std::string_view locale);

/// The locale the code page is told by: the first non-empty of the values of
/// LC_ALL, LC_CTYPE and LANG (null for one not set); empty when none is.
std::string_view first_locale(const char* lc_all, const char* lc_ctype, const char* lang);

/// The code page a locale's code set names (code_set_of_locale, then
/// parse_code_set); 437 when it names none or names 0.
std::uint32_t code_page_of_locale(std::string_view locale);

}  // namespace txtsieve
