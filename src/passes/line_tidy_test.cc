// The passes that lay out the final text: trim, and line ends with blank
// lines, which trim hands its lines to.
#include <gtest/gtest.h>

#include "passes/pass_test_support.h"
#include "passes/tidy.h"
#include "passes/trim.h"

namespace txtsieve {
namespace {

struct Case {
    std::string in, out;
};

// The trim pass alone: its lines handed on as they are.
struct TrimAlone {
    TrimPass trim;
    TidyPass tidy{false, true};
};

std::string run_trim(std::string_view input, bool utf8) {
    TrimAlone fresh;
    fresh.trim.utf8 = utf8;
    return testing::run_resumable(
        input, fresh, [](TrimAlone& p, std::span<const unsigned char> in, ByteBuffer& out) { feed_trim(p.trim, in, p.tidy, out); },
        [](TrimAlone& p, ByteBuffer& out) { finish_trim(p.trim, p.tidy, out); });
}

std::string trim(std::string_view input) { return run_trim(input, false); }
std::string trim_utf8(std::string_view input) { return run_trim(input, true); }

// The line-end and blank-line pass alone, LF or CR LF.
std::string tidy(std::string_view input, bool crlf = false) {
    return testing::run_resumable(input, TidyPass{crlf}, feed_tidy, [](TidyPass& p, ByteBuffer&) { finish_tidy(p); });
}

template <class Pass>
void check(Pass pass, std::initializer_list<Case> cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in.size() < 80 ? c.in : "(" + std::to_string(c.in.size()) + " bytes)");
        EXPECT_EQ(pass(c.in), c.out);
    }
}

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
        EXPECT_EQ(trim_utf8(line), head + "\n" + c.character + "z\n");
        EXPECT_EQ(trim(line), line.substr(0, 10237) + "\n" + line.substr(10237)) << "bytes as before";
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
    const std::string got = trim_utf8(dashes + "\n");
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

TEST(TidyPass, DropsLeadingBreaksAndTurnsCrIntoLf) {
    check([](std::string_view in) { return tidy(in); }, {
        {"", ""},
        {"\n\r\n\r\r\n", ""},
        {"\r\n\n\rtext\n", "text\n"},
        {"a\rb", "a\nb"},
        {"a \rb\n", "a \nb\n"},
        {"\xff\r", "\xff\n"},
        {"a\r\r\r\rb\n", "a\n\nb\n"},  // the CRs become a run of line feeds, which is then cut
    });
}

TEST(TidyPass, KeepsAtMostOneEmptyLine) {
    check([](std::string_view in) { return tidy(in); }, {
        {"a\n\n\n\n\nb\n", "a\n\nb\n"},
        {"a\n\nb", "a\n\nb"},
        {"\n \n", " \n"},
        {"a\n\n\n \n\n\nb", "a\n\n \n\nb"},
        // The run counter stops counting: any run longer than two is alike.
        {"x" + std::string(100000, '\n') + "y" + std::string(3, '\n') + "z", "x\n\ny\n\nz"},
    });
    EXPECT_EQ(tidy("a\n\n\nb\rc", true), "a\r\n\r\nb\r\nc") << "CR LF line ends";
}

TEST(TidyPass, ARunOfLineFeedsIsFoundAtEveryOffset) {
    // Lines are looked for several bytes at a time: put the run at every offset.
    for (std::size_t k = 1; k < 24; ++k) {
        SCOPED_TRACE(k);
        const std::string head(k, 'a');
        EXPECT_EQ(tidy(head + "\n\n\n\nb"), head + "\n\nb");
        EXPECT_EQ(tidy(head + "\n\nb\n\n\n"), head + "\n\nb\n\n");
        EXPECT_EQ(tidy(head + "\n\nb\nc"), head + "\n\nb\nc") << "no run of three";
    }
}

TEST(LineTidy, TrimHandsItsLinesOn) {
    // From the entity pass's output to the text file's bytes, before CR LF.
    auto lay_out = [](std::string_view text) {
        return testing::run_resumable(
            text, std::pair<TrimPass, TidyPass>{TrimPass{}, TidyPass{false}},
            [](auto& p, std::span<const unsigned char> in, ByteBuffer& out) { feed_trim(p.first, in, p.second, out); },
            [](auto& p, ByteBuffer& out) { finish_trim(p.first, p.second, out); });
    };
    EXPECT_EQ(lay_out("abc\n\n"), "abc\n\n");
    EXPECT_EQ(lay_out("\n\r\n\n\r\nCaf\x82 \t\n\n\n\n\r\nnext\r\r\r\rend\n\n"), "Caf\x82\n\nnext\n\nend\n\n");
    EXPECT_EQ(lay_out(" \t\n\n \n\n"), "");
    EXPECT_EQ(lay_out("a \rb\n\n\n\nc\n"), "a \nb\n\nc\n") << "a CR inside a line";
    const std::string a(10237, 'a');
    EXPECT_EQ(lay_out(a + "\n\n\n"), a + "\n\n") << "the empty piece after a cut is a line too";
}

}  // namespace
}  // namespace txtsieve
