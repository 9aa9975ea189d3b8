/*
 * Checks that the command's locale lookup and the library's code page call follow the same order
 * of variables. The fixture saves LC_ALL, LC_CTYPE and LANG before the test and restores them
 * afterwards; in between, each case sets or unsets all three, so no value leaks in from the case
 * before.
 */
#include "process/environment.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

#include "passes/code_page.h"
#include "txtsieve/txtsieve.h"

namespace txtsieve {
namespace {

// Sets the three locale variables for one test and puts them back after it.
class LocaleVariables : public ::testing::Test {
protected:
    void SetUp() override {
        for (int i = 0; i < 3; ++i) {
            const char* v = std::getenv(kNames[i]);
            // Copied into a string, since later setenv calls may invalidate the pointer getenv
            // returned; nullopt marks a variable that was unset.
            saved_[i] = v ? std::optional<std::string>(v) : std::nullopt;
        }
    }
    void TearDown() override {
        for (int i = 0; i < 3; ++i) set(kNames[i], saved_[i] ? saved_[i]->c_str() : nullptr);
    }
    // A null value removes the variable, which is not the same as setting it to the empty string;
    // the cases use both.
    static void set(const char* name, const char* value) {
        if (value) ::setenv(name, value, 1);
        else ::unsetenv(name);
    }
    static constexpr const char* kNames[3] = {"LC_ALL", "LC_CTYPE", "LANG"};
    std::optional<std::string> saved_[3];
};

// The command and the library each read the environment themselves: both
// must take the same variable.
TEST_F(LocaleVariables, FirstNonEmptyWinsInTheCommandAndTheLibrary) {
    const struct {
        const char *lc_all, *lc_ctype, *lang;
        std::string_view locale;
        unsigned code_page;
    } cases[] = {
        {"de_DE.CP850", "x.852", "x.852", "de_DE.CP850", 850},
        {"", "de_DE.CP850", "x.852", "de_DE.CP850", 850},
        {nullptr, nullptr, "x.852", "x.852", 852},
        {"C", nullptr, "de_DE.CP850", "C", 437},
        {nullptr, nullptr, nullptr, "", 437},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.locale));
        set("LC_ALL", c.lc_all);
        set("LC_CTYPE", c.lc_ctype);
        set("LANG", c.lang);
        EXPECT_EQ(locale_from_environment(), c.locale);
        EXPECT_EQ(code_page_of_locale(locale_from_environment()), c.code_page);
        EXPECT_EQ(txtsieve_code_page_from_environment(), c.code_page);
    }
}

}  // namespace
}  // namespace txtsieve
