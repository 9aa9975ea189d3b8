/*
 * Checks, from tables of cases, how a locale string leads to a code page number. first_locale
 * picks one of three variables, code_page_of_locale takes the number from the code set after the
 * dot, and parse_code_set reads such a code set alone. What cannot be parsed is nullopt there, but
 * 437 for a locale.
 */
#include "passes/code_page.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace txtsieve {
namespace {

// The code set ends at '@', so "x.850@latin" gives 850. Zero parses as a number but is no code
// page here: "x.CP0" gives 437.
TEST(CodePage, FromTheLocaleCodeSet) {
    const struct {
        const char* locale;
        std::uint32_t code_page;
    } cases[] = {
        {"de_DE.CP850", 850},    {"fr_FR.IBM850", 850}, {"x.ibm-850", 850},   {"x.Ibm_850@euro", 850},
        {"x.cp437", 437},        {"x.852", 852},        {"x.850@latin", 850}, {"en_US.UTF-8", 437},
        {"C", 437},              {"POSIX", 437},        {"x.", 437},          {"x.CP", 437},
        {"x.CP85O", 437},        {"x.IBMCP850", 437},   {"x.CPCP850", 437},   {"x.99999999999", 437},
        {"a.b.850", 437},        {"x.0850", 850},       {"x. 850", 437},      {"x.4294967295", 4294967295u},
        {"x.850", 850},          {"C.UTF-8", 437},      {"x.CP0", 437},       {"", 437},
    };
    for (const auto& c : cases) EXPECT_EQ(code_page_of_locale(c.locale), c.code_page) << c.locale;
}

// nullptr and "" both count as not set; when all three are, the result is empty, which
// code_page_of_locale turns into 437.
TEST(CodePage, FirstNonEmptyVariableWins) {
    const struct {
        const char *lc_all, *lc_ctype, *lang;
        std::string_view locale;
    } cases[] = {
        {"de_DE.CP850", "x.437", "x.437", "de_DE.CP850"},
        {"", "de_DE.CP850", "x.437", "de_DE.CP850"},
        {nullptr, nullptr, "de_DE.CP850", "de_DE.CP850"},
        {"C", nullptr, "de_DE.CP850", "C"},  // a set variable without code set does not fall through
        {nullptr, "", "", ""},
        {nullptr, nullptr, nullptr, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(first_locale(c.lc_all, c.lc_ctype, c.lang), c.locale) << c.locale;
    EXPECT_EQ(code_page_of_locale(first_locale("C", nullptr, "de_DE.CP850")), 437u);
}

// The largest 32-bit value still parses, and one more gives nullopt instead of wrapping round to
// 0, which is itself a valid result.
TEST(ParseCodeSet, NumberAfterOneOptionalPrefix) {
    const struct {
        const char* set;
        std::optional<std::uint32_t> number;
    } cases[] = {
        {"437", 437},     {"CP850", 850},       {"cp850", 850},       {"IBM-852", 852},
        {"ibm_852", 852}, {"Ibm437", 437},      {"0", 0u},            {"CP0", 0u},
        {"007", 7},       {"4294967295", 4294967295u},                {"4294967296", std::nullopt},
        {"", std::nullopt},  {"CP", std::nullopt},    {"IBM-", std::nullopt}, {"CPCP850", std::nullopt},
        {"IBMCP850", std::nullopt}, {"850 ", std::nullopt}, {"+850", std::nullopt}, {"UTF-8", std::nullopt},
        {"99999999999999999999999", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_code_set(c.set), c.number) << c.set;
}

}  // namespace
}  // namespace txtsieve
