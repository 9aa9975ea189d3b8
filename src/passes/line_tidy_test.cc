// The three passes that lay out the final text: trim, line ends, blank lines.
#include <gtest/gtest.h>

#include "passes/blank_lines.h"
#include "passes/line_ends.h"
#include "passes/trim.h"
#include "streams/test_support.h"

namespace txtsieve {
namespace {

using testing::run_pass;

struct Case {
    std::string in, out;
};

void check(void (*pass)(ScratchStream&, ScratchStream&), std::initializer_list<Case> cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in.size() < 80 ? c.in : "(" + std::to_string(c.in.size()) + " bytes)");
        EXPECT_EQ(run_pass(c.in, pass), c.out);
    }
}

TEST(TrimPass, DropsTrailingWhiteSpace) {
    check(pass_trim, {
        {"", ""},
        {"abc   \t\n", "abc\n"},
        {"a\n \t \nb\n", "a\n\nb\n"},
        {"v\v\nf\f\nr\r\n", "v\nf\nr\n"},
        {"nbsp\xa0\nff\xff\n", "nbsp\xa0\nff\xff\n"},
        {"a \rb\n", "a \rb\n"},
        {"  lead stays\n", "  lead stays\n"},
    });
}

TEST(TrimPass, CutsLongLines) {
    const std::string a(10237, 'a');
    check(pass_trim, {
        {std::string(10236, 'a') + "\n", std::string(10236, 'a') + "\n"},
        {a + "\n", a + "\n\n"},
        {a + "bcd\n", a + "\nbcd\n"},
        {a + a + "\n", a + "\n" + a + "\n\n"},
        // A cut right after a blank: the blank ends the first piece and goes.
        {std::string(10236, 'a') + " b\n", std::string(10236, 'a') + "\nb\n"},
    });
}

TEST(LineEndsPass, DropsLeadingBreaksAndTurnsCrIntoLf) {
    check(pass_line_ends, {
        {"", ""},
        {"\n\r\n\r\r\n", ""},
        {"\r\n\n\rtext\n", "text\n"},
        {"a\rb", "a\nb"},
        {"a\r\r\r\rb\n", "a\n\n\n\nb\n"},
        {"a \rb\n", "a \nb\n"},
        {"a\n\nb", "a\n\nb"},
        {"\xff\r", "\xff\n"},
    });
}

TEST(BlankLinesPass, KeepsAtMostOneEmptyLine) {
    check(pass_blank_lines, {
        {"", ""},
        {"a\n\n\n\n\nb\n", "a\n\nb\n"},
        {"a\n\nb", "a\n\nb"},
        {"\n \n", "\n \n"},
        {"\n\n\n", "\n\n"},
        {"a\n\n\n \n\n\nb", "a\n\n \n\nb"},
    });
}

TEST(LineTidy, ChainedAsTheDriverRunsThem) {
    // From the entity pass's output to the text file's bytes, before CR LF.
    auto tidy = [](std::string text) {
        text = run_pass(text, pass_trim);
        text = run_pass(text, pass_line_ends);
        return run_pass(text, pass_blank_lines);
    };
    EXPECT_EQ(tidy("abc\n\n"), "abc\n\n");
    EXPECT_EQ(tidy("\n\r\n\n\r\nCaf\x82 \t\n\n\n\n\r\nnext\r\r\r\rend\n\n"), "Caf\x82\n\nnext\n\nend\n\n");
    EXPECT_EQ(tidy(" \t\n\n \n\n"), "");
}

}  // namespace
}  // namespace txtsieve
