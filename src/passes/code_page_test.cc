#include "passes/code_page.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

namespace txtsieve {
namespace {

// Sets the three locale variables for one test and puts them back after it.
class CodePage : public ::testing::Test {
protected:
    void SetUp() override {
        for (int i = 0; i < 3; ++i) {
            const char* v = std::getenv(kNames[i]);
            saved_[i] = v ? std::optional<std::string>(v) : std::nullopt;
        }
    }
    void TearDown() override {
        for (int i = 0; i < 3; ++i) set(kNames[i], saved_[i] ? saved_[i]->c_str() : nullptr);
    }
    static void set(const char* name, const char* value) {
        if (value) ::setenv(name, value, 1);
        else ::unsetenv(name);
    }
    static std::uint32_t with(const char* lc_all, const char* lc_ctype, const char* lang) {
        set("LC_ALL", lc_all);
        set("LC_CTYPE", lc_ctype);
        set("LANG", lang);
        return query_code_page();
    }
    static constexpr const char* kNames[3] = {"LC_ALL", "LC_CTYPE", "LANG"};
    std::optional<std::string> saved_[3];
};

TEST_F(CodePage, FromTheLocaleCodeSet) {
    const struct {
        const char* value;
        std::uint32_t code_page;
    } cases[] = {
        {"de_DE.CP850", 850},    {"fr_FR.IBM850", 850}, {"x.ibm-850", 850},   {"x.Ibm_850@euro", 850},
        {"x.cp437", 437},        {"x.852", 852},        {"x.850@latin", 850}, {"en_US.UTF-8", 437},
        {"C", 437},              {"POSIX", 437},        {"x.", 437},          {"x.CP", 437},
        {"x.CP85O", 437},        {"x.IBMCP850", 437},   {"x.CPCP850", 437},   {"x.99999999999", 437},
        {"a.b.850", 437},        {"x.0850", 850},       {"x. 850", 437},      {"x.4294967295", 4294967295u},
    };
    for (const auto& c : cases) EXPECT_EQ(with(c.value, nullptr, nullptr), c.code_page) << c.value;
}

TEST_F(CodePage, FirstNonEmptyVariableWins) {
    EXPECT_EQ(with("de_DE.CP850", "x.437", "x.437"), 850u);
    EXPECT_EQ(with("", "de_DE.CP850", "x.437"), 850u);
    EXPECT_EQ(with(nullptr, nullptr, "de_DE.CP850"), 850u);
    EXPECT_EQ(with("C", nullptr, "de_DE.CP850"), 437u) << "a set variable without code set does not fall through";
    EXPECT_EQ(with(nullptr, nullptr, nullptr), 437u);
}

TEST_F(CodePage, QueryReportsFailureAndRoom) {
    with(nullptr, nullptr, "x.850");
    std::uint32_t list[8] = {}, bytes = 0;
    EXPECT_EQ(DosQueryCp(sizeof list, list, &bytes), kCpOk);
    EXPECT_EQ(list[0], 850u);
    EXPECT_EQ(bytes, 4u);
    EXPECT_EQ(DosQueryCp(2, list, &bytes), kCpListTooSmall);
    with(nullptr, nullptr, "C.UTF-8");
    EXPECT_NE(DosQueryCp(sizeof list, list, &bytes), kCpOk);
}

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
