/*
 * Holds the wrapper to written-out lines and then to slower ways of getting the same answer. The
 * first tests cover the column widths that all wrapping is counted in, and a table of lines with
 * their expected output follows. One test stops before the last line and resumes from the returned
 * byte. The last two make random lines and compare the fast break rules, then the whole fast wrap,
 * with libunibreak run over the full line.
 */
#include "render/line_wrap.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "tables/column_widths.h"
#include "tables/generator_check.h"

namespace txtsieve::render {
namespace {

// Wraps in one go with a fresh state. As `final` is true nothing may be held back, so the returned
// offset has to be the line's size. The check is an EXPECT because an ASSERT cannot stand in a
// function that returns a value.
std::string wrapped(std::string_view line, int width, int hang = 0) {
    LineWrap w;
    std::string out;
    EXPECT_EQ(wrap_line(w, line, width, hang, "\n", true, out), line.size());
    return out;
}

// Runs the generator script, so without python3 the test is skipped, not failed.
TEST(ColumnWidths, GeneratedRowsMatchTheGenerator) {
    if (!testing::have_python3()) GTEST_SKIP() << "no python3 on PATH";
    testing::expect_generated_as_committed("make_column_widths.py", "column_widths.inc");
}

TEST(ColumnWidths, WideNarrowAmbiguousAndCombining) {
    struct Case {
        char32_t c;
        int columns;
    };
    const Case cases[] = {
        {U'a', 1},      {U'\u00E9', 1}, {U'\u2022', 1} /* ambiguous */, {U'\u00B1', 1} /* ambiguous */,
        {U'\u0301', 0} /* combining acute */, {U'\u20DD', 0} /* enclosing */, {U'\u200D', 0},
        {U'\u4E2D', 2}, {U'\u3042', 2}, {U'\uAC00', 2} /* Hangul */, {U'\uFF21', 2} /* fullwidth A */,
        {U'\U0001F600', 2} /* emoji */, {U'\U00020000', 2} /* ideograph, plane 2 */, {U'\uFF61', 1} /* halfwidth */,
        {U'\u1100', 2},  {U'\u0E31', 0} /* Thai vowel mark */, {U'\U0010FFFD', 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<unsigned>(c.c));
        EXPECT_EQ(tables::column_width(c.c), c.columns);
    }
    EXPECT_EQ(columns_after("\t", 0), 8);
    // The tab starts at column 2 and reaches 8, then c ends at 9.
    EXPECT_EQ(columns_after("ab\tc", 0), 9);
    EXPECT_EQ(columns_after("\t", 8), 16);
    // The ideograph takes 2 columns, e takes 1 and the combining accent 0. The literal is split
    // since a hex escape would take the e as one more digit.
    EXPECT_EQ(columns_after("\xE4\xB8\xAD" "e\xCC\x81", 0), 3);
}

TEST(LineWrap, Lines) {
    struct Case {
        const char* name;
        std::string line;
        int width, hang;
        std::string out;
    };
    // Expected lines follow from counting columns. In the tab cases abc ends at 3, the tab reaches
    // 8, defgh ends at 13, the next tab reaches 16 and ij ends at 18: width 18 holds it all, while
    // width 16 breaks before ij and drops the tab.
    const Case cases[] = {
        {"fits", "one two", 7, 0, "one two"},
        {"at spaces", "The quick brown fox jumps over the lazy dog", 20, 0, "The quick brown fox\njumps over the lazy\ndog"},
        {"the spaces at a break dropped", "ab   cd", 3, 0, "ab\ncd"},
        {"after hyphens", "well-known state-of-the-art", 10, 0, "well-known\nstate-of-\nthe-art"},
        {"not before a digit after a hyphen", "aaaa-1234", 5, 0, "aaaa-1234"},
        {"not after the spaces a line begins with", "  ab cd", 2, 0, "  ab\ncd"},
        {"an indent past the hang", "    ab cd ef", 7, 2, "    ab\n  cd ef"},
        {"never before an infix mark", "ab , cd", 4, 0, "ab ,\ncd"},
        {"a word longer than the width alone", "a supercalifragilistic b", 8, 0, "a\nsupercalifragilistic\nb"},
        {"the hang kept", "\xE2\x80\xA2 one two three four five", 14, 2, "\xE2\x80\xA2 one two\n  three four\n  five"},
        {"the hang never broken into", "    abcdefgh", 6, 4, "    abcdefgh"},
        {"wide characters", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE3\x83\x86\xE3\x82\xAD\xE3\x82\xB9\xE3\x83\x88\xE3\x81\xA7\xE3\x81\x99", 10, 0,
         "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE3\x83\x86\n\xE3\x82\xAD\xE3\x82\xB9\xE3\x83\x88\xE3\x81\xA7\xE3\x81\x99"},
        {"a wide character not past the width", "ab\xE4\xB8\xAD", 3, 0, "ab\n\xE4\xB8\xAD"},
        {"combining marks take no column", "cafe\xCC\x81 ab", 7, 0, "cafe\xCC\x81 ab"},
        {"combining marks break as letters", "cafe\xCC\x81 ab", 6, 0, "cafe\xCC\x81\nab"},
        {"tabs to the next multiple of 8", "abc\tdefgh\tij", 16, 0, "abc\tdefgh\nij"},
        {"a tab that fits", "abc\tdefgh\tij", 18, 0, "abc\tdefgh\tij"},
        {"a line of slashes and punctuation", "see http://example.com/a/b (x)", 12, 0, "see http://\nexample.com/\na/b (x)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(wrapped(c.line, c.width, c.hang), c.out);
    }
}

// A line held past the bound gives out the lines it has made, and keeps the
// one still open; going on, the whole is as if wrapped at once.
TEST(LineWrap, InPartsAsWhole) {
    const std::string line = "one two three four five six seven eight nine ten eleven";
    LineWrap w;
    std::string out;
    // At width 12 five lines are closed. The sixth is still open, so the offset points at its
    // text, past the dropped space and without the hang.
    const std::size_t at = wrap_line(w, line, 12, 2, "\n", false, out);
    EXPECT_EQ(out, "one two\n  three four\n  five six\n  seven\n  eight nine\n");
    ASSERT_EQ(line.substr(at), "ten eleven");
    // The held text comes back without its indent, so two spaces are put before it to stand for
    // the hang of 2.
    EXPECT_EQ(out + wrapped("  " + line.substr(at), 12, 2), wrapped(line, 12, 2));
}

// The fast rules are the line breaking rules where they settle a line: on
// random lines of their bytes, the same breaks as libunibreak.
TEST(LineWrap, FastRulesAgreeWithLibunibreak) {
    std::string kBytes = "\t";
    for (char c = 0x20; c < 0x7F; ++c) kBytes += c;
    kBytes += "    aaa";  // spaces and letters more often than the rest
    const std::string_view extras[] = {"\xC2\xA0", "\xC2\xA9", "\xC2\xAB", "\xC2\xAE", "\xC2\xB0", "\xC2\xB7", "\xC2\xBB",
                                       "\xE2\x80\x93", "\xE2\x80\x94", "\xE2\x80\x98", "\xE2\x80\x99", "\xE2\x80\x9C",
                                       "\xE2\x80\x9D", "\xE2\x80\xA2", "\xE2\x80\xA6", "\xE2\x82\xAC", "\xC3\xA9",
                                       "\xC3\x80", "\xC3\xBF", "\xC4\x80", "\xC5\xBF", "\xC3\xB1", "\xC3\x9F"};
    // A fixed seed repeats the same lines on every run, so a failure can be reproduced.
    std::mt19937 random(12345);
    std::string fast, plain;
    for (int round = 0; round < 200000; ++round) {
        std::string line = "a";  // a line's start is libunibreak's where it is a space
        for (std::size_t k = random() % 12; k > 0; --k) {
            // About a quarter of the pieces are multi-byte characters, added whole so that the
            // line stays valid UTF-8.
            if (random() % 4 == 0) {
                line += extras[random() % std::size(extras)];
            } else {
                line += kBytes[random() % kBytes.size()];
            }
        }
        // Must hold before the comparison: a line the fast path declines would leave no answer to
        // compare.
        ASSERT_TRUE(fast_breaks(line, fast));
        unibreak_breaks(line, plain);
        ASSERT_EQ(fast, plain) << "'" << line << "'";
    }
    EXPECT_FALSE(fast_breaks("a\x01" "b", fast));
    // The accented letter alone is settled, being among the extras above; the combining mark after
    // it is what makes the path decline.
    EXPECT_FALSE(fast_breaks("caf\xC3\xA9\xCC\x81", fast));
    EXPECT_FALSE(fast_breaks("\xE6\x97\xA5", fast));
}

// Lines of any text wrap as their plain twin wraps them, libunibreak on the
// whole line: the windows it is asked on instead tell the same breaks.
TEST(LineWrap, WindowsAgreeWithTheWholeLine) {
    const std::string_view pieces[] = {"a", "b", "Z", "1", " ", " ", " ", "\t", "-", ".", ",", "(", ")", "\"", "'", "/", "!",
                                       "\xC3\xA9", "\xCC\x81", "\xE2\x80\x99", "\xE2\x80\x9C", "\xE2\x80\x94", "\xC2\xA0",
                                       "\xE6\x97\xA5", "\xE3\x80\x82", "\xE3\x80\x8C", "\xE3\x83\xBC", "\xEA\xB0\x80",
                                       "\xF0\x9F\x98\x80", "\xD7\x90", "\xE0\xB8\x81", "\xE2\x80\x8B", "\xEF\xBC\x8C"};
    std::mt19937 random(99);
    for (int round = 0; round < 20000; ++round) {
        std::string line;
        const std::size_t count = 1 + random() % 120;
        for (std::size_t i = 0; i < count; ++i) line += pieces[random() % std::size(pieces)];
        // Widths from 1 to 40 with hangs from 0 to 3 include a hang wider than the line and a
        // width too small for one wide character.
        const int width = 1 + static_cast<int>(random() % 40);
        const int hang = static_cast<int>(random() % 4);
        // Both ways share this state in turn, so the second must not depend on breaks the first
        // left behind.
        LineWrap w;
        std::string fast, whole;
        wrap_line_as(w, line, width, hang, "\n", true, fast, WrapWay::fast);
        wrap_line_as(w, line, width, hang, "\n", true, whole, WrapWay::whole);
        ASSERT_EQ(fast, whole) << "'" << line << "' at " << width << ", hang " << hang;
    }
}

}  // namespace
}  // namespace txtsieve::render
