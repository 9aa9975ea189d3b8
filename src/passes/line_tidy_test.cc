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

template <class Pass>
void check(Pass pass, std::initializer_list<Case> cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in.size() < 80 ? c.in : "(" + std::to_string(c.in.size()) + " bytes)");
        EXPECT_EQ(run_pass(c.in, pass), c.out);
    }
}

void trim(ByteStream& in, ByteStream& out) { pass_trim(in, out); }
void trim_utf8(ByteStream& in, ByteStream& out) { pass_trim(in, out, true); }

TEST(TrimPass, DropsTrailingWhiteSpace) {
    check(trim, {
        {"", ""},
        {"abc   \t\n", "abc\n"},
        {"a\n \t \nb\n", "a\n\nb\n"},
        {"v\v\nf\f\nr\r\n", "v\nf\nr\n"},
        {"nbsp\xa0\nff\xff\n", "nbsp\xa0\nff\xff\n"},
        {"a \rb\n", "a \rb\n"},
        {"  lead stays\n", "  lead stays\n"},
        // Runs of empty lines, shorter and longer than a word, and lines of blanks only.
        {"\n", "\n"},
        {std::string(19, '\n') + "x \n\n", std::string(19, '\n') + "x\n\n"},
        {" \n\n\t\n" + std::string(8, '\n') + "y\n", "\n\n\n" + std::string(8, '\n') + "y\n"},
    });
}

TEST(TrimPass, CutsLongLines) {
    const std::string a(10237, 'a');
    check(trim, {
        {std::string(10236, 'a') + "\n", std::string(10236, 'a') + "\n"},
        {a + "\n", a + "\n\n"},
        {a + "bcd\n", a + "\nbcd\n"},
        {a + a + "\n", a + "\n" + a + "\n\n"},
        // A cut right after a blank: the blank ends the first piece and goes.
        {std::string(10236, 'a') + " b\n", std::string(10236, 'a') + "\nb\n"},
    });
}

TEST(TrimPass, UnderUtf8ACutNeverSplitsACharacter) {
    const std::string a(10237, 'a');
    const std::string two = "\xc3\xa9", three = "\xe2\x80\x94", four = "\xf0\x9f\x98\x80";
    // Each character starts k bytes before the cut: it moves whole to the next piece.
    const struct {
        std::string character;
        std::size_t before;  // bytes of it that would fall before the cut
    } cases[] = {{two, 1}, {three, 1}, {three, 2}, {four, 1}, {four, 2}, {four, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.character.size()) + "-byte character, " + std::to_string(c.before) + " before");
        const std::string head(10237 - c.before, 'a');
        const std::string line = head + c.character + "z\n";
        EXPECT_EQ(run_pass(line, trim_utf8), head + "\n" + c.character + "z\n");
        EXPECT_EQ(run_pass(line, trim), line.substr(0, 10237) + "\n" + line.substr(10237)) << "bytes as before";
    }
    check(trim_utf8, {
        {a + two + "\n", a + "\n" + two + "\n"},               // the cut falls between characters
        {a + "\x80\x80\n", a + "\n\x80\x80\n"},              // no first byte near the cut: cut as it is
        {std::string(10233, 'a') + "\xc3" + "bbb" + "\x80\n",  // the first byte is four back: too far
         std::string(10233, 'a') + "\xc3" + "bbb\n\x80\n"},
        {std::string(10236, 'a') + " " + two + "\n", std::string(10236, 'a') + "\n" + two + "\n"},
        // A byte below 0x80 between the first byte and the cut: no character
        // spans the cut, so it stays where it is.
        {std::string(10235, 'a') + "\xc3" "a" "\x80\n", std::string(10235, 'a') + "\xc3" "a\n\x80\n"},
        {std::string(10234, 'a') + "\xe2" "a" "\x80" "\x80\n", std::string(10234, 'a') + "\xe2" "a\x80\n\x80\n"},
        {std::string(10234, 'a') + "\xe2\x80" "a" "\x80\n", std::string(10234, 'a') + "\xe2\x80" "a\n\x80\n"},
        // Continuation bytes only back to the first byte: it moves with them.
        {std::string(10234, 'a') + "\xf0\x9f\x98" "\x80\n", std::string(10234, 'a') + "\n\xf0\x9f\x98\x80\n"},
    });
    // A long line of three-byte characters: every piece is whole characters.
    std::string dashes;
    for (int i = 0; i < 10000; ++i) dashes += three;
    const std::string got = run_pass(dashes + "\n", trim_utf8);
    std::string joined;
    std::size_t at = 0;
    for (std::size_t lf = got.find('\n'); lf != std::string::npos; at = lf + 1, lf = got.find('\n', at)) {
        const std::string piece = got.substr(at, lf - at);
        EXPECT_EQ(piece.size() % 3, 0u) << "a piece of whole characters";
        EXPECT_LE(piece.size(), 10237u);
        joined += piece;
    }
    EXPECT_EQ(joined, dashes);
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
        // The run counter stops counting: any run longer than two is alike.
        {"x" + std::string(100000, '\n') + "y" + std::string(3, '\n') + "z", "x\n\ny\n\nz"},
    });
}

TEST(BlankLinesPass, ARunOfLineFeedsIsFoundAtEveryOffset) {
    // The run is searched several bytes at a time: put it at every offset.
    for (std::size_t k = 0; k < 24; ++k) {
        SCOPED_TRACE(k);
        const std::string head(k, 'a');
        EXPECT_EQ(run_pass(head + "\n\n\n\nb", pass_blank_lines), head + "\n\nb");
        EXPECT_EQ(run_pass(head + "\n\nb\n\n\n", pass_blank_lines), head + "\n\nb\n\n");
        EXPECT_EQ(run_pass(head + "\n\nb\nc", pass_blank_lines), head + "\n\nb\nc") << "no run of three";
    }
}

TEST(LineTidy, ChainedAsTheDriverRunsThem) {
    // From the entity pass's output to the text file's bytes, before CR LF.
    auto tidy = [](std::string text) {
        text = run_pass(text, trim);
        text = run_pass(text, pass_line_ends);
        return run_pass(text, pass_blank_lines);
    };
    EXPECT_EQ(tidy("abc\n\n"), "abc\n\n");
    EXPECT_EQ(tidy("\n\r\n\n\r\nCaf\x82 \t\n\n\n\n\r\nnext\r\r\r\rend\n\n"), "Caf\x82\n\nnext\n\nend\n\n");
    EXPECT_EQ(tidy(" \t\n\n \n\n"), "");
}

}  // namespace
}  // namespace txtsieve
