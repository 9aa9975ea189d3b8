/*
 * Gets a code page number out of a locale name in steps: code_set_of_locale cuts out the set,
 * parse_code_set reads its number, and code_page_of_locale supplies the default. first_locale
 * stands apart and picks the name to start from.
 */
#include "passes/code_page.h"

#include "streams/char_class.h"

namespace txtsieve {

namespace {

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (to_upper(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    return true;
}

}  // namespace

std::string_view first_locale(const char* lc_all, const char* lc_ctype, const char* lang) {
    for (const char* value : {lc_all, lc_ctype, lang})
        if (value && *value) return value;
    return {};
}

std::string_view code_set_of_locale(std::string_view locale) {
    const std::size_t dot = locale.find('.');
    if (dot == std::string_view::npos) return {};
    const std::string_view set = locale.substr(dot + 1);
    return set.substr(0, set.find('@'));
}

std::optional<std::uint32_t> parse_code_set(std::string_view set) {
    // The longer IBM forms come before the bare one: taking "IBM" off "IBM-437" would leave
    // "-437", refused at its dash.
    for (std::string_view prefix : {"CP", "IBM-", "IBM_", "IBM"}) {
        if (starts_with_ignoring_case(set, prefix)) {
            set.remove_prefix(prefix.size());
            break;
        }
    }
    if (set.empty()) return std::nullopt;
    std::uint64_t number = 0;
    for (char c : set) {
        if (c < '0' || c > '9') return std::nullopt;
        number = number * 10 + static_cast<unsigned>(c - '0');
        // Tested after every digit, so the 64-bit number cannot overflow however long the text.
        if (number > UINT32_MAX) return std::nullopt;
    }
    return static_cast<std::uint32_t>(number);
}

std::uint32_t code_page_of_locale(std::string_view locale) {
    // "en_US.UTF-8" gives the set "UTF-8", whose U is no digit, so the result is 437.
    const std::uint32_t code_page = parse_code_set(code_set_of_locale(locale)).value_or(0);
    return code_page == 0 ? 437 : code_page;
}

}  // namespace txtsieve
